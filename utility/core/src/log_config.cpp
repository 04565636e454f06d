/*
 * Edits a logging bit mask through a window of four type check boxes and an append/overwrite pair.
 * The mask comes in through the constructor and is shown by start. It is rebuilt from the controls
 * only on OK, so after Cancel the mask is unchanged.
 */
#include "hx/utility/log_config.h"

#include <utility>

namespace hx::utility {
namespace {

// Pairs each check box with its bit, so that start and OK read and build the mask from the same
// table.
constexpr std::pair<int, uint32_t> kBitBoxes[] = {{CLogConfig::kError, kLogError},
                                                  {CLogConfig::kTrace, kLogTrace},
                                                  {CLogConfig::kData, kLogData},
                                                  {CLogConfig::kFirmwareError, kLogFirmwareError}};

} // namespace

CLogConfig::CLogConfig(uint32_t logging, Language language) : logging_(logging), language_(language) {
    const LogConfigTexts& t = logConfigTexts(language);
    add({.id = kTypeGroup, .kind = ControlKind::GroupBox, .text = std::string(t.loggingType)});
    add({.id = kError, .kind = ControlKind::CheckBox, .text = std::string(t.error)});
    add({.id = kTrace, .kind = ControlKind::CheckBox, .text = std::string(t.trace)});
    add({.id = kData, .kind = ControlKind::CheckBox, .text = std::string(t.data)});
    add({.id = kFirmwareError, .kind = ControlKind::CheckBox, .text = std::string(t.firmwareError)});
    add({.id = kMethodGroup, .kind = ControlKind::GroupBox, .text = std::string(t.loggingMethod)});
    add({.id = kAppend, .kind = ControlKind::RadioButton, .text = std::string(t.appendLogs)});
    add({.id = kOverwrite, .kind = ControlKind::RadioButton, .text = std::string(t.overwriteLogs)});
    add({.id = kDialogOk, .kind = ControlKind::Button, .text = std::string(t.ok)});
    add({.id = kDialogCancel, .kind = ControlKind::Button, .text = std::string(t.cancel)});
}

std::string CLogConfig::caption() const {
    return std::string(logConfigTexts(language_).caption);
}

void CLogConfig::start(Ui&) {
    for (const auto& [id, bit] : kBitBoxes)
        at(id).checked = (logging_ & bit) != 0;
    // Append is chosen when kLogAppend is set and Overwrite otherwise, so exactly one of the pair
    // is checked.
    at(kAppend).checked = (logging_ & kLogAppend) != 0;
    at(kOverwrite).checked = !at(kAppend).checked;
}

void CLogConfig::click(Ui&, int controlId) {
    switch (controlId) {
    case kError:
    case kTrace:
    case kData:
    case kFirmwareError:
        // The check state is toggled here, in code, not by the control.
        at(controlId).checked = !at(controlId).checked;
        break;
    case kAppend:
    case kOverwrite:
        at(kAppend).checked = controlId == kAppend;
        at(kOverwrite).checked = controlId == kOverwrite;
        break;
    case kDialogOk: {
        // The mask is rebuilt from zero, so bits of the incoming value outside these five are not
        // kept. For example, Error and Data checked with Append gives kLogError | kLogData |
        // kLogAppend.
        uint32_t value = 0;
        for (const auto& [id, bit] : kBitBoxes)
            if (at(id).checked)
                value |= bit;
        if (at(kAppend).checked)
            value |= kLogAppend;
        logging_ = value;
        end(kDialogOk);
        break;
    }
    case kDialogCancel:
        end(kDialogCancel);
        break;
    default:
        break;
    }
}

} // namespace hx::utility
