#pragma once
// One QApplication on the offscreen platform for the whole test program, and a record of every
// warning Qt reports, so that a test can tell that drawing a window went without complaint.
#include <ostream>

#include <QString>
#include <QStringList>

namespace hx::utility::view::test {

// Warnings and errors Qt reported since the last call; clears the record.
QStringList takeQtWarnings();

} // namespace hx::utility::view::test

// Readable test failures for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
