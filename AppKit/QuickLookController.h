// The Quick Look preview of the local copies of remote files. The desktop's previewer shows them
// where one answers on the session bus (GNOME's, org.gnome.NautilusPreviewer, given the copy's file
// URL and the active window's X id); otherwise Quarn's own preview window does: an image in
// QImageReader's formats, the first megabyte of a text or source file (read-only, monospaced), and
// for anything else the file's icon, kind, size and date. With several files the window shows one
// at a time, Left and Right moving between them.
//
// The preview is "showing" from OpenQuickLookPanelForFiles until CloseQuickLookPanel or until the
// user closes Quarn's window; while it shows, the transfer windows' Quick Look command closes it,
// and a change of a window's selection previews the new selection (the view command with the Quick
// Look flag). Quarn's window is shown without taking the keyboard from the list, so the space bar
// and the arrow keys go on working there; in the window itself Escape and the space bar close it.
// The desktop's previewer does not say when the user closes it: until Quarn closes it, the next
// Quick Look command closes rather than shows.
//
// Main thread only, with a QApplication.
#pragma once

#include <vector>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "Utilities/FileRef.h"

class QWidget;

namespace AppKit {

class QuickLookPreviewWindow;

class QuickLookController : public QObject {
public:
    // The one controller, made on the first call.
    static QuickLookController& Shared();

    // Shows the files: in the window already up, else in the desktop's previewer or Quarn's own.
    void OpenPreviewPanel(const std::vector<QUrl>& urls);
    // Takes the preview down; nothing when it does not show.
    void ClosePreviewPanel();

    bool Showing() const { return mShowing; }
    const std::vector<QUrl>& Urls() const { return mUrls; }
    // Quarn's own preview window while it is shown; null otherwise (the desktop's previewer shows,
    // or nothing does).
    QWidget* PreviewWindow() const;

private:
    QuickLookController();
    void ShowOwnPreview();
    void OwnPreviewClosed();

    bool mShowing = false;
    // The desktop's previewer was asked to show the current files.
    bool mOnDesktopPreviewer = false;
    // Each call to the desktop's previewer is numbered, so that the answer to an old one changes nothing.
    unsigned mRequest = 0;
    std::vector<QUrl> mUrls;
    QPointer<QuickLookPreviewWindow> mWindow;
};

bool IsQuickLookAvailable();
bool IsQuickLookPanelShowing();
// Closes the preview when it shows, then refreshes every transfer window's toolbar and status.
void CloseQuickLookPanel();
void OpenQuickLookPanelForFiles(const std::vector<Utilities::FileRef>& files);

} // namespace AppKit
