#include "AppKit/RunLoopBridge.h"

#include <algorithm>
#include <chrono>

#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>

#include "Platform/RunLoop.h"

namespace AppKit {

RunLoopBridge::RunLoopBridge()
    : mNotifier(std::make_unique<QSocketNotifier>(Platform::RunLoop::Main().FileDescriptor(),
                                                  QSocketNotifier::Read)),
      mTimer(std::make_unique<QTimer>()) {
    mTimer->setSingleShot(true);
    mTimer->setTimerType(Qt::PreciseTimer);
    connect(mNotifier.get(), &QSocketNotifier::activated, this, &RunLoopBridge::RunReady);
    connect(mTimer.get(), &QTimer::timeout, this, &RunLoopBridge::RunReady);
    // What was added before the bridge existed runs on the first pass of Qt's loop.
    QTimer::singleShot(0, this, &RunLoopBridge::RunReady);
}

RunLoopBridge::~RunLoopBridge() = default;

void RunLoopBridge::RunReady() {
    Platform::RunLoop::Main().ProcessPendingEvents();
    ArmTimer();
}

// The descriptor wakes Qt for the timers too (the loop's timerfd is in its epoll set); the timer
// is the second line, and it keeps the next deadline in view across modal sessions.
void RunLoopBridge::ArmTimer() {
    const boost::optional<Platform::RunLoop::Clock::time_point> next =
        Platform::RunLoop::Main().NextDeadline();
    if (!next) {
        mTimer->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Platform::RunLoop::Clock::now());
    mTimer->start(int(std::clamp<long long>(wait.count(), 0, 24 * 3600 * 1000)));
}

int RunModalDialog(QDialog& dialog) {
    Platform::RunLoop::ModalSession modal(Platform::RunLoop::Main());
    return dialog.exec();
}

} // namespace AppKit
