// The engine's run loop inside Qt's event loop. Every socket, pipe and timer of the engine is a
// source of Platform::RunLoop::Main(); the bridge watches the loop's one descriptor with a
// QSocketNotifier and keeps a single-shot QTimer at the loop's next deadline, and runs what is
// ready from either. So the engine keeps moving while Qt runs, in nested loops too: inside a modal
// dialog, hold a Platform::RunLoop::ModalSession (RunModalDialog below does), and only the
// common-mode sources run there.
//
// Main thread only, with a QCoreApplication; one bridge at a time.
#pragma once

#include <memory>

#include <QObject>

class QDialog;
class QSocketNotifier;
class QTimer;

namespace AppKit {

class RunLoopBridge : public QObject {
public:
    RunLoopBridge();
    ~RunLoopBridge() override;

private:
    void RunReady();
    void ArmTimer();

    std::unique_ptr<QSocketNotifier> mNotifier;
    std::unique_ptr<QTimer> mTimer;
};

// Runs the dialog application-modal (exec) with the run loop in its modal mode meanwhile; the
// dialog's result.
int RunModalDialog(QDialog& dialog);

} // namespace AppKit
