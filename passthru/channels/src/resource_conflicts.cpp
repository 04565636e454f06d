/*
 * Decides whether a physical channel of one protocol may open while another is open, and how many
 * channels of one protocol may be open at once. protocolsConflict tries three rules in order: SCI
 * protocols 0x07 to 0x0A, then numbered channels 1 to 11 of three families, then a row table
 * matched on the new protocol. A protocol none of them covers conflicts with nothing.
 */
#include "hx/passthru/channels/resource_conflicts.h"

#include <algorithm>
#include <span>
#include <vector>

namespace hx::passthru {

namespace {

// An inclusive span of protocol IDs; one(id) makes a single-ID span.
struct Range {
    uint32_t first;
    uint32_t last;
};

constexpr Range one(uint32_t id) {
    return {id, id};
}

bool contains(std::span<const Range> set, uint32_t id) {
    return std::any_of(set.begin(), set.end(),
                       [id](const Range& r) { return id >= r.first && id <= r.last; });
}

constexpr Range kSci{0x07, 0x0A}; // SCI A and B, engine and transmission

// The fixed-channel families of twelve channels each.
constexpr Range kFamilies[] = {{0x9000, 0x900B}, {0x9280, 0x928B}, {0x9300, 0x930B},
                               {0x9380, 0x938B}, {0x9480, 0x948B}, {0x9500, 0x950B},
                               {0x9700, 0x970B}, {0x9880, 0x988B}, {0x9900, 0x990B}};

// A new protocol found in newProtocols conflicts exactly with open protocols found in
// openProtocols.
struct Row {
    std::vector<Range> newProtocols;
    std::vector<Range> openProtocols;
};

// A protocol in no row conflicts with nothing. The rows do not overlap.
const Row kRows[] = {
    {{one(0x01), one(0x02)}, {one(0x01), one(0x02)}},
    {{one(0x03), one(0x04), one(0x8002), one(0x8003), one(0x800D), one(0x9780)},
     {one(0x03), one(0x04), kSci, one(0x8002), one(0x8003), one(0x800D), one(0x9780), one(0x10101)}},
    {{one(0x05), one(0x06), one(0x9000), one(0x9280), one(0x9700)},
     {{0x05, 0x0A}, one(0x9000), one(0x9280), one(0x9700)}},
    {{one(0x8004),
      one(0x8005),
      one(0x8007),
      one(0x8008),
      one(0x800C),
      one(0x800F),
      one(0x8010),
      one(0x8011),
      one(0x8012),
      {0x9300, 0x930B},
      {0x9380, 0x938B},
      {0x9480, 0x948B},
      {0x9500, 0x950B},
      {0x9880, 0x988B},
      {0x9900, 0x990B}},
     {kSci}},
    {{one(0x8013), one(0x8015)}, {one(0x8013), one(0x8015)}},
};

// SCI refuses every K-line and CAN-family protocol.
bool sciConflicts(uint32_t open) {
    // Combined with kFamilies, every channel of the nine fixed-channel families is refused too,
    // e.g. open 0x9385.
    static const Range kOthers[] = {{0x03, 0x0A}, one(0x8002),      one(0x8003), one(0x8004),
                                    one(0x8005),  one(0x8007),      one(0x8008), one(0x800C),
                                    one(0x800D),  {0x800F, 0x8012}, one(0x10101)};
    return contains(kOthers, open) || contains(kFamilies, open);
}

// Channel n (1 to 11) of the CAN, ISO 15765 and J1939 families shares its bus with channel n of the
// other two.
bool numberedChannelConflicts(uint32_t newProtocol, uint32_t open, bool& inRow) {
    // Only channels 1 to 11 match because newProtocol must exceed the base, so each base itself
    // falls through to the rows. E.g. 0x9283 gives n 3, conflicting with open 0x9003, 0x9283,
    // 0x9703 or any SCI protocol. inRow is set only on a match.
    static constexpr uint32_t kBases[] = {0x9000, 0x9280, 0x9700};
    for (uint32_t base : kBases) {
        if (newProtocol > base && newProtocol <= base + 11) {
            inRow = true;
            const uint32_t n = newProtocol - base;
            return (open >= kSci.first && open <= kSci.last) || open == 0x9000 + n || open == 0x9280 + n ||
                   open == 0x9700 + n;
        }
    }
    return false;
}

} // namespace

bool protocolsConflict(uint32_t newProtocol, uint32_t openProtocol) {
    if (newProtocol >= kSci.first && newProtocol <= kSci.last) {
        return sciConflicts(openProtocol);
    }
    bool numbered = false;
    // numbered says whether this rule applied, since a false result alone cannot tell no-conflict
    // from not-covered.
    const bool numberedConflict = numberedChannelConflicts(newProtocol, openProtocol, numbered);
    if (numbered) {
        return numberedConflict;
    }
    // Rows do not overlap, so the first row holding the new protocol is the only one; e.g. new
    // 0x01 against open 0x02 conflicts through the first row.
    for (const Row& row : kRows) {
        if (contains(row.newProtocols, newProtocol)) {
            return contains(row.openProtocols, openProtocol);
        }
    }
    return false;
}

// Listed protocols allow four or two open channels; every other protocol allows one.
uint32_t maxOpenChannels(uint32_t protocolId) {
    switch (protocolId) {
    case 0x8004:
    case 0x8005:
    case 0x800C:
    case 0x800E:
        return 4;
    case 0x8011:
    case 0x8012:
        return 2;
    default:
        return 1;
    }
}

} // namespace hx::passthru
