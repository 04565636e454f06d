// Feeds arbitrary bytes through every parser a link reader uses: the frame parser over a stream
// (as a reader walks it), then each frame's payload through the router-link and VNI parsers and
// the segmented-transfer state machines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hx/wire/analog.h"
#include "hx/wire/frame.h"
#include "hx/wire/router.h"
#include "hx/wire/segment.h"
#include "hx/wire/sysmngr.h"
#include "hx/wire/vni.h"

using namespace hx::wire;

namespace {

// Aborts on a broken invariant so the fuzzer records the input as a crash; an input that merely
// fails to parse is never a failure here.
void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Routes one well-formed frame's payload by frame type: the five link request and result types go
// to their own parsers, and every other type is read as a VNI message whose command may feed the
// reassembler and slots that persist across the frames of one input.
void parsePayload(const FrameView& f, InboundReassembler& inbound, SegmentSlots& slots) {
    switch (f.type) {
    case frame::kDiscoveryRequest:
        (void)parseDiscoveryRequest(f.payload);
        break;
    case frame::kOpenRequest:
        if (const auto r = parseOpenRequest(f.payload)) {
            check(!r->name.empty() && r->name.size() <= kMaxPortNameLength);
        }
        break;
    case frame::kDiscoveryResult:
        if (const auto r = parseDiscoveryResult(f.payload)) {
            for (const auto& p : r->ports) {
                check(!p.name.empty() && p.name.size() <= kMaxPortNameLength);
            }
        }
        break;
    case frame::kOpenResult:
        (void)parseOpenResult(f.payload);
        break;
    case frame::kCloseResult:
        (void)parseCloseResult(f.payload);
        break;
    default: {
        // A payload that fails to parse must leave no data behind; one that parses must carry
        // exactly header.inputSize bytes and never more than kMaxVniData.
        const auto m = parseVniMessage(f.payload);
        if (m.status != ParseStatus::Ok) {
            check(m.message.data.empty());
            break;
        }
        check(m.message.data.size() == m.message.header.inputSize && m.message.data.size() <= kMaxVniData);
        const auto& h = m.message.header;
        if (h.command == notify::kRxCallBackSegmented) {
            // The reassembler keeps state per source between frames, so its output and its count
            // of open transfers must stay within their limits even on arbitrary segment streams.
            const auto r = inbound.feed(h.source, m.message.data);
            check(r.message.size() <= kMaxSegmentedTotal);
            check(inbound.openCount() <= kMaxOpenReassemblies);
        } else if (h.command == modcmd::kSegmentedRequest) {
            (void)slots.feed(m.message.data);
        } else if (h.command == cmd::kSysMngrIoControlReply && !m.message.data.empty()) {
            // Only replies whose text could be extracted reach readDataStorage, which is asked for
            // at most 16 entries and must return no more.
            if (const auto text = controlReplyText(m.message.data[0], m.message.data, kMaxDataStorageText)) {
                check(readDataStorage(*text, 16).size() <= 16);
            }
        } else if (h.command == modcmd::kInitialize + 1) {
            (void)parsePinVoltageReply(m.message.data);
        }
        break;
    }
    }
}

} // namespace

// Walks the input as one stream: parse a frame, check what it consumed, parse the payload only
// when Ok, then advance past it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView rest(data, size);
    InboundReassembler inbound;
    SegmentSlots slots;
    while (!rest.empty()) {
        const auto r = parseFrame(rest);
        // A Malformed result that consumed nothing could never shorten rest, so going on would
        // loop forever.
        if (r.status == ParseStatus::NeedMore || (r.status == ParseStatus::Malformed && r.consumed == 0)) {
            break; // a reader would wait for more bytes, or drop the link
        }
        // Any frame that is read, good or malformed, spans at least the frame overhead and never
        // runs past the input, so every pass makes progress and the subspan stays valid.
        check(r.consumed >= kFrameOverhead && r.consumed <= rest.size());
        if (r.status == ParseStatus::Ok) {
            check(r.frame.payload.size() + kFrameOverhead == r.consumed);
            parsePayload(r.frame, inbound, slots);
        }
        // Malformed frames that consumed bytes are skipped without parsing their payload.
        rest = rest.subspan(r.consumed);
    }
    return 0;
}
