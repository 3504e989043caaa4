// The Send FTP Commands sheet of a transfer window: three choices, each with its own field — the
// permissions of uploaded files (at most three octal digits, ChmodValueFormatter), a search of the
// server, or other commands, one per line. It opens with the other commands chosen and the focus in
// their field. Typing into a field chooses its choice; Return in the command field starts a new line
// (so it never sends or closes the sheet), elsewhere it sends; Tab leaves the command field, and
// Return then sends. The sheet only collects the choice and its text: RunSendFTPCommandSheet hands
// them to its handler (SendFTPCommands.h makes commands of them).
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QValidator>
#include <boost/optional.hpp>

namespace Ui {
class SendFTPCommandWindowController;
}

namespace AppKit {

// Empty, or one to three digits 0 to 7; anything else beeps and is refused.
class ChmodValueFormatter : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

class SendFTPCommandWindowController : public QDialog {
public:
    explicit SendFTPCommandWindowController(QWidget* parent = nullptr);
    ~SendFTPCommandWindowController() override;

    // The first choice that is on, in the order permissions (8), search (6), other commands (4),
    // with its field's text; none when no choice is on.
    struct Choice {
        int kind;
        std::string text;
    };
    boost::optional<Choice> Chosen() const;

private:
    std::unique_ptr<Ui::SendFTPCommandWindowController> mUi;
};

// The sheet on the parent window: when the user sends, send gets the choice and its text, from the
// event loop after the sheet has closed; Cancel (or Escape) runs cancel.
void RunSendFTPCommandSheet(QWidget* parent, std::function<void(int kind, const std::string& text)> send,
                            std::function<void()> cancel);

} // namespace AppKit
