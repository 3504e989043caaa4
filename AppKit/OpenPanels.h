// Open panels for choosing an application, a folder or files. The panels are Qt's own file
// dialogs (not the platform's native ones, so that they are widgets of this process); a sheet is
// window-modal on its window, or application-modal without one, and returns at once.
//
// A sheet's handler runs from a task queued once the panel has closed (RunLater), never inside
// its completion, so that a handler may begin another sheet on the same window. Each sheet keeps
// its handlers until then. A chosen item that is gone by then counts as a cancel: no handler is
// called with a reference to nothing.
//
// Object names, for the tests: "chooseApplicationPanel", "chooseFolderPanel", "openFilesPanel",
// "savePanel".
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include <QUrl>

#include "Utilities/FileRef.h"

class QFileDialog;
class QWidget;

namespace AppKit {

// Makes the file dialog one of these panels: the object name, Qt's own dialog, opening items, the
// message as its title and as the label of its folder pop-up.
void PreparePanel(QFileDialog& panel, const char* name, const std::string& message);

// An application is a desktop entry (Utilities/ApplicationRef.h): the panel chooses a .desktop
// file, starting in the user's applications folder. OK calls chosen with the file; cancelling
// calls nothing.
void RunChooseApplicationSheet(QWidget* window, const std::string& message,
                               std::function<void(const Utilities::FileRef& application)> chosen);
// A panel that chooses one folder; prompt, when given, is the default button's title. Exactly one
// handler runs.
void RunChooseFolderSheet(QWidget* window, const std::string& message,
                          const boost::optional<std::string>& prompt,
                          std::function<void(const Utilities::FileRef& folder)> ok,
                          std::function<void()> cancel);
// A panel that chooses where to save a file, proposing the name, in the user's documents folder.
// A chosen file that exists is replaced only once the user confirms it in an alert on the window.
// Exactly one handler runs: ok with the chosen path, or cancel. With types (extensions without the
// dot), only files of those are shown and the first is added to a name typed without one; an
// accessory, when given, is shown below the panel's fields and goes with the panel.
void RunSavePanelSheet(QWidget* window, const std::string& message, const std::string& proposedName,
                       std::function<void(const std::string& path)> ok, std::function<void()> cancel,
                       const std::vector<std::string>& types = {}, QWidget* accessory = nullptr);
// The folder the save panels of shortcuts (Save Shortcut, Save Droplet Shortcut, a shortcut list's
// Save a Copy As) start in: the one the user last saved a shortcut in, else the desktop folder (the
// home folder without one); not where another panel was last. Kept for the run only. A folder that is
// gone by then counts as none.
std::string ShortcutSaveFolder();
// A shortcut was saved in the folder; an empty one forgets where the last one was.
void NoteShortcutSavedIn(const std::string& folder);
// Application-modal, as the modal alerts are (RunModalDialog: the run loop's default-mode sources
// wait meanwhile): existing files only, several at once, of the given types (file-name extensions,
// without the dot; none: any). The chosen files' URLs; empty when cancelled.
std::vector<QUrl> RunOpenFilesPanel(const std::vector<std::string>& types);

} // namespace AppKit
