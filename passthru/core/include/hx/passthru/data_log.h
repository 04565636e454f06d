#pragma once
// The data log: a bus trace, one line per received or transmitted frame, opened and closed on
// request of the outside recording program.
#include <cstdint>
#include <string_view>

#include "hx/passthru/log_file.h"

namespace hx::passthru {

inline constexpr uint32_t kDataLogRx = 1;
inline constexpr uint32_t kDataLogTx = 2;

class DataLog : public LogFile {
public:
    DataLog();
    // One record; false when not written (log closed, lock timed out, direction neither Rx nor Tx).
    bool writeRecord(std::string_view channel, std::string_view protocol, uint32_t direction,
                     uint32_t timestampUs, std::string_view id, std::string_view data);
};

// The library-wide data log.
DataLog& dataLog();

} // namespace hx::passthru
