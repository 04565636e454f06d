#pragma once
// The banner strip along the bottom of every window and the windows' icon: our own drawing, no
// bitmaps.
#include <QIcon>
#include <QRect>

class QWidget;

namespace hx::utility::view {

void paintBanner(QWidget& window, const QRect& strip);

// The windows' icon, in the banner's colours.
QIcon windowIcon();

} // namespace hx::utility::view
