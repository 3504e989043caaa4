// The diagnostics window: as soon as it is made it starts its own collector
// (Utilities/Diagnostics.h) and shows the collector's status, a busy indicator while it collects,
// and where the archive is once there is one. Stop ends the collection; Save… copies the archive
// to a place the user chooses in a save panel on the window. Nothing is sent anywhere. The window
// asks for the user's attention when the collection ends. Closing it stops a collection under
// way.
//
// Object names, for the tests: "statusTextField", "progressIndicator", "archivePathField",
// "stopButton", "saveButton"; the save panel is OpenPanels' "savePanel".
//
// Main thread only, with a QApplication and the run loop's bridge (the collector reports through
// the run loop).
#pragma once

#include <memory>

#include <QWidget>

#include "Utilities/Diagnostics.h"

namespace Ui {
class DiagnosticsViewController;
}

namespace AppKit {

class DiagnosticsViewController : public QWidget {
public:
    // Starts collecting from the sources at once.
    explicit DiagnosticsViewController(
        Utilities::DiagnosticsSources sources = Utilities::DiagnosticsSources::Default(),
        QWidget* parent = nullptr);
    ~DiagnosticsViewController() override;

    Utilities::Diagnostics& RepresentedObject() { return *mDiagnostics; }

    void StopCollectingDiagnostics();
    // The save panel, with the archive's name proposed; does nothing without an archive. A copy
    // that fails is reported in an alert on the window.
    void SaveDiagnostics();

private:
    void Update();

    std::unique_ptr<Ui::DiagnosticsViewController> mUi;
    std::unique_ptr<Utilities::Diagnostics> mDiagnostics;
    bool mWasCollecting = false;
};

// A new diagnostics window, shown; it deletes itself when closed. The command that collects
// diagnostics calls it.
DiagnosticsViewController*
ShowDiagnosticsWindow(Utilities::DiagnosticsSources sources = Utilities::DiagnosticsSources::Default());

} // namespace AppKit
