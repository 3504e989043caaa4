// The Put panel: Qt's own file dialog (not the platform's, so that the options sit below its list),
// window-modal on a transfer window, choosing local files and folders, several at once, with the
// upload's options below the list (the accessory, PutItemsViewController): the name a single file
// gets on the server, the transfer format, what to do when a file of that name exists there, and
// whether the panel shows hidden files.
//
// Files and folders together: the panel's views select both, and its Put button takes what they
// select, folders included; Return or a double-click on a folder opens it, as in any file dialog,
// and Return in the name field on a folder's name or path opens that folder. With nothing selected
// Put takes the folder the panel shows. Escape or Cancel ends the panel without a call.
//
// Tags: the format pop-up's items carry the tags of FormatCodeFromTag (1 text, 3 MacBinary, 4 raw
// binary, 5 BinHex, 6 AppleSingle, 9 automatic); the existing-file pop-up's items 1 (replace), 2
// (a name the server makes unique) and 3 (resume). The titles come from the interface file.
//
// Object names, for the tests: the panel "putPanel", its accessory "putItemsView", the buttons
// "putButton" and "putCancelButton"; the accessory's controls as in PutItemsViewController.ui.
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <boost/optional.hpp>

#include "Application/TransferWindows/SessionInterface.h"
#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"
#include "Utilities/ServerTypes.h"

class QAction;
class QFileDialog;

namespace Ui {
class PutItemsViewController;
}

namespace AppKit {

class PutItemsViewController : public QWidget {
public:
    explicit PutItemsViewController(QWidget* parent = nullptr);
    ~PutItemsViewController() override;

    // Prepares the accessory for the panel: the server's properties, the format the menu starts at
    // (a four-character format command), the existing-file choice (tag 2 only where the server may
    // choose a unique name, and then when UseStouByDefault is on) and the hidden-files checkbox
    // (UploadShowHidden); then shows what the panel's selection is. Automatic mode chooses a
    // file's format from its type alone, so the MacBinary and AppleSingle flags change nothing.
    void Seed(QFileDialog* panel, bool storeUniqueSupported, bool macBinarySupported,
              bool appleSingleSupported, ServerType serverType, OSType formatCommand);

    // The panel's selection changed: the put-as field shows the remote name of a single file
    // (editable), of a single folder, or of the folder shown when nothing is selected, and is
    // empty for several items (neither of these editable); then the menus are brought up to date.
    void PanelSelectionDidChange();
    // A format was chosen: a single file's name gets the new format's extension in place of the
    // previous format's, the user's edits of the rest kept.
    void FormatChosen();
    void ToggleShowHiddenFiles();

    // Exactly one item chosen, and it is an existing file rather than a folder.
    bool SingleFileSelected() const;
    // The first chosen item, symbolic links resolved; none when nothing is chosen or it is gone.
    boost::optional<Utilities::FileRef> SelectedItem() const;
    // The existing paths the panel's views select (or the names typed in its name field).
    std::vector<std::string> PanelPaths() const;

    // 1 1, 3 3, 4 4, 5 5, 6 6; every other tag (or code) 9: automatic.
    static int FormatCodeFromTag(int tag);
    static int TagFromFormatCode(int code);

    // With a single file: an item is enabled only when the file's forks and name fit its format
    // (automatic: the format automatic mode chooses for the file); a disabled selected item gives
    // way to Automatic. Otherwise every item is enabled.
    void UpdateFormatMenu();
    // Resume (tag 3) only for a single file sent as raw binary; otherwise a selected resume gives
    // way to tag 1.
    void UpdateIfAFileAlreadyExistsMenu();

    // The panel's answer for the chosen paths: the formats, the two existing-file options (and
    // UseStouByDefault set to the unique choice where the server offers it), the chosen items
    // without those inside another chosen folder, in upload order, and for a single file the
    // record of its upload (its put-as name, size estimate and date) with the security of the
    // request. An item gone meanwhile is left out.
    PutSheetResult Result(const std::vector<std::string>& chosen,
                          const SecurityOptionsOptionalPtr& security) const;

private:
    int SelectedFormatTag() const;
    int SelectedExistingTag() const;
    // The format that a single file is sent in with the code: automatic resolved for the file.
    static int EffectiveFormatCode(const Utilities::FileRef& file, int code);
    // The name when not exactly one file is chosen: a single folder's, the shown folder's, or empty.
    std::string NameOfNonFile(const std::vector<std::string>& paths) const;
    // The single file's name in the format, its extension remembered.
    std::string NameForFormat(const Utilities::FileRef& file, const std::string& name, int code);
    void ShowName(const std::string& name, bool editable);

    std::unique_ptr<Ui::PutItemsViewController> mUi;
    QPointer<QFileDialog> mPanel;
    bool mStoreUniqueSupported = false;
    ServerType mServerType = ServerType(0);
    // The extension the current format added to the put-as name.
    boost::optional<std::string> mLastExtensionFromFormat;
};

// Opens the Put panel as a sheet on the window (none: application-modal) for the request's server.
// On Put, done gets the answer from a task queued once the panel has closed; on Cancel, cancel
// runs so (either may be empty).
void RunPutPanel(QWidget* window, const PutSheetRequest& request, SessionInterface::PutHandler done,
                 SessionInterface::Handler cancel);

} // namespace AppKit
