// The long-name sheet: a prompt, a name field, OK, Cancel and, with a help anchor, Help. It asks for
// one name or path on a window (window-modal, the handlers run once it has closed) or, with a
// validation loop, for the whole application.
//
// OK is enabled exactly while the name is not empty, from the first display on, so the OK handler
// always gets a name. A sheet that asks for the name of one item (SetTakesOneName) refuses, at OK, a
// name that holds "/", "\" on a server where it separates folders too, or a line break, with a sheet
// that says why (RefuseTypedName), and stays open. The
// selection given with the initial text is cut at the end of the text: a start or length past it (the whole
// text is 0 and 32767) selects up to the end.
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <boost/optional.hpp>

#include "Utilities/ServerTypes.h"

namespace Ui {
class EnterLongNameWindowController;
}

namespace AppKit {

class EnterLongNameWindowController : public QDialog {
public:
    explicit EnterLongNameWindowController(QWidget* parent = nullptr);
    ~EnterLongNameWindowController() override;

    // Prepares the sheet before it shows: the prompt; the initial text (empty: none) with the part
    // selected; OK's title and the help anchor when given.
    void Seed(const std::string& prompt, const std::string& initialText, int selectionStart,
              int selectionLength, const boost::optional<std::string>& okTitle,
              const boost::optional<std::string>& helpAnchor);
    // The name as typed, UTF-8.
    std::string Name() const;
    // Whether the text is the name of one item on a server of the type rather than a path; off
    // unless set.
    void SetTakesOneName(bool oneName, ServerType server = ServerType::Unclassified) {
        mTakesOneName = oneName;
        mServerType = server;
    }

private:
    void UpdateOKButton();
    void OK();

    std::unique_ptr<Ui::EnterLongNameWindowController> mUi;
    std::string mHelpAnchor;
    bool mTakesOneName = false;
    ServerType mServerType = ServerType::Unclassified;
};

// The sheet on the parent window (none: application-modal, shown at once): ok gets the name,
// cancel runs otherwise; either may be empty. They run from the event loop after the sheet has
// closed. With oneName, the text is the name of one item on a server of the type (SetTakesOneName).
void RunLongNameSheet(QWidget* parent, const std::string& prompt, const std::string& initialText,
                      int selectionStart, int selectionLength, const boost::optional<std::string>& okTitle,
                      const boost::optional<std::string>& helpAnchor,
                      std::function<void(const std::string&)> ok, std::function<void()> cancel,
                      bool oneName = false, ServerType server = ServerType::Unclassified);
// The application-modal form: each OK hands the name to entered, and the dialog is run again while
// that answers false; Cancel ends it, and cancel runs.
void RunLongNameModal(const std::string& prompt, const std::function<bool(const std::string&)>& entered,
                      const std::function<void()>& cancel);

} // namespace AppKit
