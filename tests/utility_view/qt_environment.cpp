#include "qt_environment.h"

#include <memory>
#include <mutex>

#include <QApplication>
#include <gtest/gtest.h>

namespace hx::utility::view::test {
namespace {

std::mutex warningsMutex;
QStringList warnings;

void recordMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    // The offscreen platform cannot pass size hints to a window system it does not have.
    if (text.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    const std::lock_guard lock(warningsMutex);
    warnings << text;
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // No display in the test run: draw into memory.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(recordMessage);
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        qInstallMessageHandler(nullptr);
    }

private:
    char name_[32] = "utility_view_tests";
    char* argv_[2] = {name_, nullptr};
    int argc_ = 1;
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

QStringList takeQtWarnings() {
    const std::lock_guard lock(warningsMutex);
    QStringList taken;
    taken.swap(warnings);
    return taken;
}

} // namespace hx::utility::view::test
