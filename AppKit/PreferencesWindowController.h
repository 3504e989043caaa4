// The Preferences window: eight panes (General, Download, Upload, WebView, Proxy, Security, Misc,
// Obscure) over the typed preferences, each written and saved to the domain's file the moment its
// control changes; there is no OK or Cancel. One window for the run, made and filled from the
// preferences when it is first shown and again after it was closed; the pane last shown is
// remembered until the program quits (PreferencesWindowTab).
//
// Behind some controls stand the desktop's own settings rather than preferences: the FTP and SFTP
// pop-ups read and set the default handlers of the URL schemes (Utilities/DefaultURLHandlers.h),
// the notification pop-up lists the freedesktop sound theme's sounds and plays the one chosen, the
// download folder pop-up offers the XDG folders, and the proxy password lives in the keyring only.
//
// Main thread only, with a QApplication.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <functional>

#include "AppKit/PopUpButton.h"
#include "AppKit/ShortcutMenus.h"
#include "AppKit/WindowController.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QTableWidget;

namespace Ui {
class PreferencesWindowController;
}

namespace AppKit {

// A pop-up that also takes one item dropped on it, of the kind it accepts; anything else (several
// items, an item of another kind) is refused. The handler is given the dropped item's path.
class DropPopUpButton : public PopUpButton {
public:
    void SetDropHandler(std::function<void(const std::string& path)> handler) {
        mDropHandler = std::move(handler);
    }

protected:
    DropPopUpButton(QWidget* parent, std::function<bool(const QString& path)> accepts);
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The one acceptable item of the drag; empty for anything else.
    QString DroppedPath(const QDropEvent& event) const;

    std::function<bool(const QString& path)> mAccepts;
    std::function<void(const std::string& path)> mDropHandler;
};

// Takes a folder: the download folder pop-up.
class FolderPopUpButton : public DropPopUpButton {
public:
    explicit FolderPopUpButton(QWidget* parent = nullptr);
};

// Takes an application's desktop entry: the FTP and SFTP handler pop-ups.
class ProtocolHelperPopUpButton : public DropPopUpButton {
public:
    explicit ProtocolHelperPopUpButton(QWidget* parent = nullptr);
};

class CheckBoxPreferenceBinding;

class PreferencesWindowController : public QDialog, public WindowController, public ShortcutMenuItemHandler {
public:
    // The window while it is open; null otherwise.
    static PreferencesWindowController* Instance();

    ~PreferencesWindowController() override;

    // Fills every control from the preferences and the desktop's settings, on the remembered pane.
    void Seed();

    // The download folder becomes the folder at the path (the folder chooser's and a drop's end).
    void SetOtherDownloadFolder(const std::string& path);
    // The application of the desktop file becomes the scheme's handler ("ftp" or "sftp").
    void ChangeHelper(const std::string& desktopFilePath, const std::string& scheme);
    // The WebView table shows the user's mappings again.
    void RefreshWebViewMappings();

    void ShortcutChosen(const ShortcutPtr& shortcut, bool editFlag) override;

    // Escape closes the window, as its close button does.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The window is fitted again once its style has been applied.
    void showEvent(QShowEvent* event) override;

private:
    friend void ShowPreferencesWindow();
    PreferencesWindowController();

    // Fits the window to the pane shown.
    void FitToSelectedPane();
    void TabSelected(int index);
    void Help(const char* anchor);

    void SeedMenus();
    void SeedHelperMenu(PopUpButton& popUp, const std::string& scheme);
    void SeedNotificationSoundMenu();
    void SeedDefaultShortcutMenu();
    void SeedDownloadModeMenu();
    void SeedDownloadFolderMenu();
    void SeedLineEndingStyleMenu();
    void SeedUploadFormatMenu();
    void SeedPreferredEncodingMenu();
    void SeedCheckboxes();
    void SeedRadioButtons();
    void SeedProxyPane();
    void SeedObscurePane();

    void ChooseOtherHelper(const std::string& scheme);
    void SoundChosen(const std::string& sound);
    void ChooseOtherDownloadFolder();
    void ProxyTypeChosen(int tag);
    void UpdateProxyPane();
    void ProxyHostnameChanged();
    void ProxyPortChanged();
    void ProxyUsernameChanged();
    void RetryDelayChanged();
    void UpdateWebViewButtons();
    void AddWebViewMapping();
    void EditWebViewMapping();
    void DeleteWebViewMapping();
    int SelectedWebViewRow() const;

    std::unique_ptr<Ui::PreferencesWindowController> mUi;
    std::unique_ptr<ShortcutsMenuController> mShortcutsMenuController;
    std::vector<std::unique_ptr<CheckBoxPreferenceBinding>> mBindings;
    bool mSeeding = false;
};

// Opens the window, making and filling it when there is none, and brings it to the front; from then
// on RefreshPreferencesWebViewMappings reloads its WebView table while it is open.
void ShowPreferencesWindow();
// Makes the show-preferences event open the window.
void InstallPreferencesWindow();

} // namespace AppKit
