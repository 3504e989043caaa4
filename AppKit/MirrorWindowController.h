// The mirror window: a local folder (the Local tab) or a remote folder (the Remote tab) on the
// left, a remote folder on the right, the direction and whether stray items at the destination are
// deleted. Mirror hands the setup to the command entry at once (start_mirror, the same commands a
// mirror document runs); Save writes it as a mirror document (MirrorDocumentWriter.h). The window
// does no transfer itself: the transfer windows that the commands open do the mirroring.
//
// A side is chosen with Choose… (a folder panel) or Connect… (the connect sheet's mirror variant,
// its location taken without password), from the Transfer Windows menu (the folder a transfer
// window lists), or by a drop: a folder from the file manager on the Local tab, a shortcut or a
// transfer window's item on either Remote side. A drag over the left side shows the tab that
// takes it while it lasts. Mirror and Save are enabled exactly when both sides are chosen and, for
// two remote sides, their URLs without password differ.
//
// A remote side's Folder field takes typing and paste (line breaks left out) once the side has
// a server, and the side's location follows it. A remote side whose folder is empty is whatever
// folder the server logs in to: Mirror asks first, naming that server, and Cancel goes back to the
// field.
//
// Turning "Delete stray items at destination" on asks first, in a warning sheet, and stays on only
// on Delete.
//
// One shared controller for the whole run, made with its window on first use; every entry point
// seeds the whole setup before showing the window, and closing it (Escape) only hides it.
//
// Main thread only, with a QApplication.
#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <boost/optional.hpp>

#include "AppKit/WindowController.h"
#include "Application/Documents/MirrorDocumentWriter.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Platform/FileManagerTypes.h"
#include "Utilities/FileRef.h"

class QCheckBox;
class QDialog;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace Ui {
class MirrorWindowController;
}

namespace AppKit {

class MirrorSetupView;

// What a MirrorSetupView tells its delegate of a drag it has accepted and of its drop.
class MirrorSetupViewDelegate {
public:
    virtual void MirrorSetupViewDidReceiveLocalItemDrag(MirrorSetupView* view,
                                                        const Utilities::FileRef& item) = 0;
    virtual void MirrorSetupViewDidReceiveRemoteItemDrag(MirrorSetupView* view,
                                                         const ItemAccessSpecPtr& item) = 0;
    virtual void LocalItemDragDidEnterMirrorSetupView(MirrorSetupView* view) = 0;
    virtual void RemoteItemDragDidEnterMirrorSetupView(MirrorSetupView* view) = 0;
    virtual void DragDidExitMirrorSetupView(MirrorSetupView* view) = 0;

protected:
    ~MirrorSetupViewDelegate() = default;
};

// A drop target of one side: exactly one dragged item, a local file or folder only where
// acceptLocalItems is set, else a shortcut or remote item (its location). While it holds an
// accepted drag it draws a highlight frame.
class MirrorSetupView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool acceptLocalItems READ AcceptLocalItems WRITE setAcceptLocalItems)
public:
    explicit MirrorSetupView(QWidget* parent = nullptr);

    bool AcceptLocalItems() const { return mAcceptLocalItems; }
    // Named as the interface file sets it.
    void setAcceptLocalItems(bool accept) { mAcceptLocalItems = accept; }
    bool InDrag() const { return mInDrag; }
    void SetDelegate(MirrorSetupViewDelegate* delegate) { mDelegate = delegate; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SetInDrag(bool inDrag);

    bool mAcceptLocalItems = false;
    bool mInDrag = false;
    MirrorSetupViewDelegate* mDelegate = nullptr;
};

class MirrorWindowController : public QObject, public WindowController, public MirrorSetupViewDelegate {
public:
    // The shared controller, made with its window (not shown) on the first call; never destroyed.
    static MirrorWindowController& Shared();
    // The shared controller when it has been made; null before.
    static MirrorWindowController* SharedIfMade();

    QDialog* Window() const;

    // The three properties the controls hold.
    bool LeftIsLocal() const;
    void SetLeftIsLocal(bool local);
    bool MirrorLeftToRight() const;
    void SetMirrorLeftToRight(bool leftToRight);
    bool DeleteStrays() const;
    void SetDeleteStrays(bool deleteStrays);

    // Seeding: each sets the three properties and both sides.
    void SeedWithUpload(bool upload, bool deleteStrays);
    void SeedWithAccessSpec(const ItemAccessSpecConstPtr& spec, bool upload, bool deleteStrays);
    void SeedWithFolder(const Utilities::FileRef& folder, const ItemAccessSpecConstPtr& spec, bool upload,
                        bool deleteStrays);
    void SeedWithAccessSpecs(const ItemAccessSpecConstPtr& left, const ItemAccessSpecConstPtr& right,
                             bool leftToRight, bool deleteStrays);

    // The sides: the Local tab shown with the folder, the Remote tab with the location, the right
    // location; a null pointer or none clears the side.
    void SetupLocalTab(const Utilities::FileRef& folder);
    void SetLeftFolder(const boost::optional<Utilities::FileRef>& folder);
    void SetupLeftRemoteTab(const ItemAccessSpecConstPtr& spec);
    void SetLeftAccessSpec(const ItemAccessSpecConstPtr& spec);
    void SetRightAccessSpec(const ItemAccessSpecConstPtr& spec);

    const boost::optional<Utilities::FileRef>& LeftFolder() const { return mLeftFolder; }
    const ItemAccessSpecConstPtr& LeftAccessSpec() const { return mLeftAccessSpec; }
    const ItemAccessSpecConstPtr& RightAccessSpec() const { return mRightAccessSpec; }
    // The setup as the window shows it (the left folder only while the Local tab shows).
    MirrorSetup Setup() const;

    // Mirror and Save, enabled together by the setup.
    void UpdateButtons();
    // A remote side's Folder field was typed or pasted into: the side's location takes its path.
    void RemotePathEdited(bool left);

    // The actions.
    void LeftChooseLocalFolder();
    void LeftChooseRemoteLocation();
    void RightChooseRemoteLocation();
    // A transfer window's folder, by its URL text without password: the left or right side.
    void RemotePopUpChosen(bool left, const std::string& url);
    // Fills the Transfer Windows menu of a side with the open transfer windows that list a folder.
    void PopulateRemotePopUp(bool left);
    void DeleteStrayItems(bool on);
    void Help();
    // The save panel, with "Mirror automatically when opened", and the writing of the document.
    void SaveAs();
    // Writes the setup at the path; a failure is shown in the error alert. Whether it was written.
    bool WriteMirrorDocument(const std::string& path, bool mirrorAutomatically);
    // Starts the mirror, after the question where a remote folder is empty; a failure is shown in
    // the error alert (a user cancel is not) and the window keeps its setup.
    void Mirror();

    // MirrorSetupViewDelegate.
    void MirrorSetupViewDidReceiveLocalItemDrag(MirrorSetupView* view,
                                                const Utilities::FileRef& item) override;
    void MirrorSetupViewDidReceiveRemoteItemDrag(MirrorSetupView* view,
                                                 const ItemAccessSpecPtr& item) override;
    void LocalItemDragDidEnterMirrorSetupView(MirrorSetupView* view) override;
    void RemoteItemDragDidEnterMirrorSetupView(MirrorSetupView* view) override;
    void DragDidExitMirrorSetupView(MirrorSetupView* view) override;

private:
    MirrorWindowController();
    ~MirrorWindowController() override;
    void WindowDidLoad();
    void BeginConnectSheet(bool left);
    void ShowLocation(QLineEdit* host, QLineEdit* user, QLineEdit* path, QLabel* security,
                      const ItemAccessSpecConstPtr& spec);
    bool IsLeftView(const MirrorSetupView* view) const;
    void DragEntered(MirrorSetupView* view, bool local);
    // The Folder field of a remote side of the setup whose folder is empty; none when there is none.
    QLineEdit* EmptyRemoteFolderField() const;
    void StartMirror();

    std::unique_ptr<Ui::MirrorWindowController> mUi;
    QPointer<QDialog> mWindow;
    boost::optional<Utilities::FileRef> mLeftFolder;
    ItemAccessSpecConstPtr mLeftAccessSpec;
    ItemAccessSpecConstPtr mRightAccessSpec;
    bool mInDrag = false;
    bool mLeftWasLocalBeforeDrag = true;
};

// The entry points: each seeds the shared window, then shows it in front. Upload (left to right):
// from the left side to the right one.
void ShowMirrorWindow(bool upload, bool deleteStrays);
void ShowMirrorWindowForAccessSpec(const ItemAccessSpecConstPtr& spec, bool upload, bool deleteStrays);
void ShowMirrorWindowForFolder(const ItemAccessSpecConstPtr& spec, bool upload, bool deleteStrays,
                               const Utilities::FileRef& folder);
void ShowMirrorWindowForAccessSpecs(const ItemAccessSpecConstPtr& left, const ItemAccessSpecConstPtr& right,
                                    bool leftToRight, bool deleteStrays);
// Whether the shared window is on screen (made, hidden, when there is none yet).
bool IsMirrorWindowVisible();

} // namespace AppKit
