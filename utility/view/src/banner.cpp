#include "hx/utility/view/banner.h"

#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace hx::utility::view {

void paintBanner(QWidget& window, const QRect& strip) {
    QPainter painter(&window);
    QLinearGradient gradient(strip.topLeft(), strip.topRight());
    gradient.setColorAt(0.0, QColor(0x0b, 0x2a, 0x5b));
    gradient.setColorAt(0.6, QColor(0x1d, 0x5f, 0xa8));
    gradient.setColorAt(1.0, QColor(0xd8, 0xe4, 0xf2));
    painter.fillRect(strip, gradient);
    // A thin accent line separates the strip from the window's face.
    painter.fillRect(QRect(strip.left(), strip.top(), strip.width(), 1), QColor(0xf0, 0xa0, 0x1c));

    QFont font = window.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const int indent = strip.height() / 2;
    painter.drawText(strip.adjusted(indent, 1, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("KTA-Zelmo"));
}

} // namespace hx::utility::view
