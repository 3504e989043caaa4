// The WebView mapping sheet: the web address that corresponds to a server location, asked for on
// a transfer window when the user views items no mapping covers ("WebView setup for …") or edits
// the entry of the window's folder ("Edit the WebView entry for …"). The server address is given
// and read-only when the request is web-only; OK is enabled exactly while both addresses parse and
// neither names a placeholder host. OK saves the mapping (SaveWebViewMapping) and opens the items
// the user wanted to view; Cancel changes nothing. Help opens "Windows:WebViewDialog" (web-only)
// or "Windows:WebViewTwoDialog".
//
// Main thread only, with a QApplication.
#pragma once

#include <memory>

#include <QDialog>

#include "Application/TransferWindows/TransferWindowWebView.h"

namespace Ui {
class WebViewSheetController;
}

namespace AppKit {

class WebViewSheetController : public QDialog {
public:
    explicit WebViewSheetController(QWidget* parent = nullptr);
    ~WebViewSheetController() override;

    // Fills the sheet for the request: the texts (with the server's host and location put in
    // when the request says they are formatted), the two addresses, OK's title.
    void Seed(const WebViewMappingEditorRequest& request);
    const WebViewMappingEditorRequest& Request() const { return mRequest; }
    // The two fields as they parse now; empty when they do not.
    RemoteItemSpecPtr ServerItem() const;
    RemoteItemSpecPtr WebItem() const;

private:
    void UpdateUI();

    std::unique_ptr<Ui::WebViewSheetController> mUi;
    WebViewMappingEditorRequest mRequest;
};

// Shows the sheet on the window of the record (application-modal without one); OK saves and
// views from the event loop once it has closed.
void RunWebViewSheet(TransferWindow* w, const WebViewMappingEditorRequest& request);
// The same on any window (the Preferences window's WebView pane).
void RunWebViewSheetOn(QWidget* window, const WebViewMappingEditorRequest& request);
// Makes RunWebViewSheet the transfer windows' mapping editor (SetWebViewMappingEditorSheet).
void InstallWebViewSheet();

} // namespace AppKit
