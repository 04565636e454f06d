#pragma once
// The Logging Configuration window (dialog 134): which logs the pass-thru library keeps and whether
// it appends to them. Composes a Logging value; writes nothing itself.
#include <cstdint>

#include "hx/utility/dialog.h"
#include "hx/utility/language.h"

namespace hx::utility {

inline constexpr int kLogConfigDialogId = 134;

// Logging value bits.
inline constexpr uint32_t kLogError = 0x1;
inline constexpr uint32_t kLogTrace = 0x2;
inline constexpr uint32_t kLogData = 0x4;
inline constexpr uint32_t kLogFirmwareError = 0x8;
inline constexpr uint32_t kLogAppend = 0x80000000;

class CLogConfig : public Dialog {
public:
    enum : int {
        kError = 1041,
        kTrace = 1042,
        kData = 1043,
        kAppend = 1044,
        kOverwrite = 1045,
        kFirmwareError = 1046,
        kTypeGroup = 1047,
        kMethodGroup = 1048,
    };
    CLogConfig(uint32_t logging, Language language);
    int resourceId() const override { return kLogConfigDialogId; }
    std::string caption() const override;
    void start(Ui& ui) override;
    void click(Ui& ui, int controlId) override;

    // The value composed by "OK"; the value given at construction after "Cancel".
    uint32_t logging() const { return logging_; }

private:
    uint32_t logging_;
    Language language_;
};

} // namespace hx::utility
