#pragma once
// The banner strip along the bottom of every window: our own drawing, no bitmap.
#include <QRect>

class QWidget;

namespace hx::utility::view {

void paintBanner(QWidget& window, const QRect& strip);

} // namespace hx::utility::view
