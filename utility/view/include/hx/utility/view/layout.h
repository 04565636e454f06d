#pragma once
// Where each window's controls sit, in dialog units (DLU), as a dialog resource would place them.
// The view converts them to pixels from the dialog font, so the windows scale with the font.
#include <optional>

namespace hx::utility::view {

struct DluRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct DluSize {
    int width = 0;
    int height = 0;
};

// Height of the banner strip along the bottom edge of every window.
inline constexpr int kBannerHeightDlu = 10;

// The client size of dialog `dialogId`; nullopt for a dialog the table does not know.
std::optional<DluSize> dialogSize(int dialogId);
// The place of control `controlId` in dialog `dialogId`; nullopt when the table has none.
std::optional<DluRect> controlRect(int dialogId, int controlId);

} // namespace hx::utility::view
