/*
 * Paints the banner strip and builds the window icon with QPainter alone. paintBanner fills the
 * strip with a horizontal gradient, draws an accent line along its top edge and writes the name in
 * the window's font, bold and white. windowIcon draws the same dark blue and accent colours into
 * 16, 32 and 48 pixel pixmaps.
 */
#include "hx/utility/view/banner.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace hx::utility::view {

void paintBanner(QWidget& window, const QRect& strip) {
    QPainter painter(&window);
    // The gradient runs from the strip's top-left to its top-right, so the colour changes across
    // the width only.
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
    // Half the strip height as left indent: a 16 px strip indents 8 px; the text box starts one
    // pixel down, below the accent line.
    const int indent = strip.height() / 2;
    painter.drawText(strip.adjusted(indent, 1, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("KTA-Zelmo"));
}

QIcon windowIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x0b, 0x2a, 0x5b));
        // Corner radius is a sixth of the size, about 2.7 px at 16 and 8 px at 48.
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
        // The accent bar starts 78% down and is 8% high: at 32 px it runs from y 24.96 to about
        // 27.5.
        painter.fillRect(QRectF(0, size * 0.78, size, size * 0.08), QColor(0xf0, 0xa0, 0x1c));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        // Integer letter height of five eighths: 10, 20 and 30 px for the three sizes.
        font.setPixelSize(size * 5 / 8);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // Only the top 80% is used, so the letter is centred above the accent bar.
        painter.drawText(QRectF(0, 0, size, size * 0.8), Qt::AlignCenter, QStringLiteral("K"));
        // Painting must end before the pixmap is added to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace hx::utility::view
