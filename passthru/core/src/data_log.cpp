/*
 * Writes one bus-trace line per frame into the shared data log, relying on LogFile::withFile for
 * the lock, the open check and the flush.
 */
#include <string>

#include "hx/passthru/data_log.h"

namespace hx::passthru {

DataLog::DataLog() : LogFile(Kind::Data) {}

bool DataLog::writeRecord(std::string_view channel, std::string_view protocol, uint32_t direction,
                          uint32_t timestampUs, std::string_view id, std::string_view data) {
    // Any other direction is rejected before anything is formatted or locked.
    if (direction != kDataLogRx && direction != kDataLogTx)
        return false;
    // Copied into strings because a string_view need not be zero-terminated, and %s needs a
    // terminator.
    const std::string channelText(channel), protocolText(protocol), idText(id), dataText(data);
    const std::string stamp = std::to_string(timestampUs);
    return withFile([&](std::FILE* f) {
        // Columns are padded to the same widths as the heading line that LogFile::writeHeader
        // writes for the data log.
        std::fprintf(f, "%-20s, %-10s, %-5s, %-15s, %-15s, %s\n", channelText.c_str(), protocolText.c_str(),
                     direction == kDataLogRx ? "Rx" : "Tx", stamp.c_str(), idText.c_str(), dataText.c_str());
    });
}

DataLog& dataLog() {
    static DataLog instance;
    return instance;
}

} // namespace hx::passthru
