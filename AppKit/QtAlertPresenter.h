// The alerts of the window layer as message boxes: a modal alert is an application-modal
// QMessageBox; a sheet is a window-modal one on its window. Every box goes through RunMessageBox
// or OpenMessageBox, which tests answer in advance with an answerer.
//
// A sheet's handler never runs inside the box's own completion: the completion queues a task on
// the event loop (RunLater) that calls it, once the box is off the screen, so that a handler may
// begin another sheet on the same window.
//
// Main thread only, with a QApplication.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>

#include "Utilities/Alerts.h"

class QDialog;
class QWidget;

namespace AppKit {

// A top-level widget as the code below the window layer names it, and back.
Utilities::AlertWindowRef AlertWindowOf(QWidget* window);
QWidget* WidgetOf(Utilities::AlertWindowRef window);

// A box with the content's texts, its buttons in order (the first the default, the content's cancel
// button the one Escape presses and a close answers) and, with a help anchor, a Help button that
// calls showHelp with the anchor and leaves the box open. The box's property "alertButtons" counts
// the content's buttons, "alertCancel" names the cancel button's index.
std::unique_ptr<QMessageBox> MakeMessageBox(const Utilities::AlertContent& content, QWidget* parent,
                                            const std::function<void(const std::string&)>& showHelp);
// The content's buttons of a box made by MakeMessageBox, in their order.
std::vector<QAbstractButton*> AlertButtons(const QMessageBox& box);

// Called with each box once it is shown; returns the index of the button to press, or one of these
// answers that press none: the box closed as the window manager closes it, or Escape typed in it.
using MessageBoxAnswerer = std::function<size_t(QMessageBox& box)>;
constexpr size_t kCloseMessageBox = size_t(-1);
constexpr size_t kTypeEscapeInMessageBox = size_t(-2);
// Installs the answerer of every later box (tests); empty lets the user answer.
void SetMessageBoxAnswerer(MessageBoxAnswerer answerer);

// Runs the box application-modal; the index of the button pressed, the cancel button's for a box
// closed without a press.
size_t RunMessageBox(QMessageBox& box);
// Opens the box window-modal on its parent (application-modal without one) and returns at once; done gets the
// index of the button pressed when the box closes (the cancel button's when none was), and then the
// box is deleted.
void OpenMessageBox(std::unique_ptr<QMessageBox> box, std::function<void(size_t button)> done);

// Shows the dialog window-modal on its parent, as a sheet of the parent's window (AttachSheet),
// and returns at once; without a parent, application-modal.
void ShowDialog(QDialog& dialog);
// Runs the task on a later pass of the event loop. What it throws goes to the active error handler
// (HandleCurrentException), never into the event loop.
void RunLater(std::function<void()> task);

class QtAlertPresenter : public Utilities::AlertPresenter {
public:
    size_t RunModal(const Utilities::AlertContent& content) override;
    // False for a window that is itself a window-modal dialog or shows one.
    bool WindowCanShowSheet(Utilities::AlertWindowRef window) override;
    // done runs from a task queued when the box has closed.
    void ShowSheet(Utilities::AlertWindowRef window, const Utilities::AlertContent& content,
                   std::function<void(size_t button)> done) override;
    bool ApplicationIsActive() override;
    void Beep() override;

    // What the Help buttons open; until one is set, the help viewer of show_help_anchor
    // (Utilities/OutsideApplications.h).
    void SetHelpHandler(std::function<void(const std::string& anchor)> showHelp) {
        mShowHelp = std::move(showHelp);
    }

private:
    std::function<void(const std::string&)> HelpHandler() const;

    std::function<void(const std::string&)> mShowHelp;
};

// Makes every later alert a message box.
void InstallAlertPresenter();

} // namespace AppKit
