#include "hx/utility/view/layout.h"

#include <algorithm>
#include <iterator>

namespace hx::utility::view {
namespace {

struct DialogEntry {
    int dialog;
    DluSize size;
};

struct ControlEntry {
    int dialog;
    int control;
    DluRect rect;
};

// Check boxes and radio buttons are 12 units high, enough for the indicator of Qt's styles; label
// columns are wide enough for the longest translation (French, Italian, German) in the
// dialog font; fields and buttons keep clear of the banner strip.
constexpr DialogEntry kDialogs[] = {
    {102, {377, 177}}, // main window
    {100, {200, 74}},  // About
    {141, {220, 82}},  // Configuration
    {134, {292, 104}}, // Logging Configuration
    {139, {250, 104}}, // Bluetooth
    {135, {200, 84}},  // device selection
    {140, {230, 96}},  // Bluetooth discovery
    {142, {230, 96}},  // AVL setting
};

constexpr ControlEntry kControls[] = {
    // Main window: six label / read-only field rows, then the buttons.
    {102, 1000, {14, 13, 112, 8}},
    {102, 1009, {130, 10, 233, 14}},
    {102, 1001, {14, 31, 112, 8}},
    {102, 1010, {130, 28, 233, 14}},
    {102, 1003, {14, 49, 112, 8}},
    {102, 1012, {130, 46, 233, 14}},
    {102, 1005, {14, 67, 112, 8}},
    {102, 1014, {130, 64, 233, 14}},
    {102, 1007, {14, 85, 112, 8}},
    {102, 1015, {130, 82, 233, 14}},
    {102, 1018, {14, 103, 112, 8}},
    {102, 1022, {130, 100, 233, 14}},
    {102, 1021, {14, 132, 170, 16}},
    {102, 1028, {192, 132, 90, 16}},
    {102, 1024, {290, 132, 73, 16}},
    // About.
    {100, 5000, {10, 8, 180, 30}},
    {100, 1, {140, 44, 50, 16}},
    // Configuration.
    {141, 5000, {10, 6, 200, 34}},
    {141, 1025, {20, 18, 100, 12}},
    {141, 1026, {128, 18, 72, 14}},
    {141, 1027, {10, 50, 64, 16}},
    {141, 1028, {78, 50, 64, 16}},
    {141, 2, {146, 50, 64, 16}},
    // Logging Configuration.
    {134, 1047, {10, 6, 134, 78}},
    {134, 1041, {18, 18, 120, 12}},
    {134, 1042, {18, 32, 120, 12}},
    {134, 1043, {18, 46, 120, 12}},
    {134, 1046, {18, 60, 120, 12}},
    {134, 1048, {152, 6, 130, 46}},
    {134, 1044, {160, 18, 116, 12}},
    {134, 1045, {160, 32, 116, 12}},
    {134, 1, {152, 68, 62, 16}},
    {134, 2, {220, 68, 62, 16}},
    // Bluetooth.
    {139, 1053, {10, 8, 150, 16}},
    {139, 1052, {10, 28, 150, 16}},
    {139, 1055, {10, 48, 150, 16}},
    {139, 2, {170, 48, 70, 16}},
    {139, 5000, {10, 74, 110, 8}},
    {139, 1054, {122, 74, 118, 8}},
    // Device selection.
    {135, 1051, {10, 8, 180, 8}},
    {135, 1049, {10, 20, 180, 14}},
    {135, 1, {70, 48, 56, 16}},
    {135, 2, {134, 48, 56, 16}},
    // Bluetooth discovery and AVL setting share one layout.
    {140, 5000, {10, 6, 210, 42}},
    {140, 5001, {18, 18, 194, 24}},
    {140, 1055, {10, 58, 64, 16}},
    {140, 1056, {83, 58, 64, 16}},
    {140, 2, {156, 58, 64, 16}},
    {142, 5000, {10, 6, 210, 42}},
    {142, 5001, {18, 18, 194, 24}},
    {142, 1055, {10, 58, 64, 16}},
    {142, 1056, {83, 58, 64, 16}},
    {142, 2, {156, 58, 64, 16}},
};

} // namespace

std::optional<DluSize> dialogSize(int dialogId) {
    const auto it = std::find_if(std::begin(kDialogs), std::end(kDialogs),
                                 [dialogId](const DialogEntry& e) { return e.dialog == dialogId; });
    if (it == std::end(kDialogs))
        return std::nullopt;
    return it->size;
}

std::optional<DluRect> controlRect(int dialogId, int controlId) {
    const auto it = std::find_if(std::begin(kControls), std::end(kControls), [&](const ControlEntry& e) {
        return e.dialog == dialogId && e.control == controlId;
    });
    if (it == std::end(kControls))
        return std::nullopt;
    return it->rect;
}

} // namespace hx::utility::view
