#include "AppKit/EnterLongNameWindowController.h"

#include <algorithm>

#include <QLineEdit>
#include <QPushButton>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/RunLoopBridge.h"
#include "AppKit/TextFormatters.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "ui_EnterLongNameWindowController.h"

namespace AppKit {

EnterLongNameWindowController::EnterLongNameWindowController(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::EnterLongNameWindowController>()) {
    mUi->setupUi(this);
    mUi->okButton->setText(QString::fromStdString(Localize("OK", "Long-name sheet: OK button")));
    mUi->cancelButton->setText(QString::fromStdString(Localize("Cancel", "Long-name sheet: Cancel button")));
    mUi->helpButton->setText(QString::fromStdString(Localize("Help", "Long-name sheet: Help button")));
    mUi->helpButton->hide();
    connect(mUi->okButton, &QPushButton::clicked, this, &EnterLongNameWindowController::OK);
    connect(mUi->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(mUi->helpButton, &QPushButton::clicked, this, [this] { show_help_anchor(mHelpAnchor); });
    connect(mUi->nameTextField, &QLineEdit::textChanged, this,
            &EnterLongNameWindowController::UpdateOKButton);
    UpdateOKButton();
}

EnterLongNameWindowController::~EnterLongNameWindowController() = default;

void EnterLongNameWindowController::Seed(const std::string& prompt, const std::string& initialText,
                                         int selectionStart, int selectionLength,
                                         const boost::optional<std::string>& okTitle,
                                         const boost::optional<std::string>& helpAnchor) {
    mUi->promptTextField->setText(QString::fromStdString(prompt));
    if (!initialText.empty()) {
        QLineEdit* field = mUi->nameTextField;
        field->setText(QString::fromStdString(initialText));
        const int length = int(field->text().size());
        const int start = std::clamp(selectionStart, 0, length);
        field->setSelection(start, std::clamp(selectionLength, 0, length - start));
    }
    if (okTitle)
        mUi->okButton->setText(QString::fromStdString(*okTitle));
    if (helpAnchor) {
        mHelpAnchor = *helpAnchor;
        mUi->helpButton->show();
    }
    UpdateOKButton();
}

std::string EnterLongNameWindowController::Name() const {
    return mUi->nameTextField->text().toStdString();
}

void EnterLongNameWindowController::OK() {
    if (mTakesOneName &&
        RefuseTypedName(mUi->nameTextField, Name(), mServerType, [field = mUi->nameTextField] {
            // Back to the name, to mend it.
            field->setFocus();
        }))
        return;
    accept();
}

void EnterLongNameWindowController::UpdateOKButton() {
    mUi->okButton->setEnabled(!mUi->nameTextField->text().isEmpty());
}

void RunLongNameSheet(QWidget* parent, const std::string& prompt, const std::string& initialText,
                      int selectionStart, int selectionLength, const boost::optional<std::string>& okTitle,
                      const boost::optional<std::string>& helpAnchor,
                      std::function<void(const std::string&)> ok, std::function<void()> cancel, bool oneName,
                      ServerType server) {
    auto* sheet = new EnterLongNameWindowController(parent);
    sheet->setObjectName(QStringLiteral("EnterLongNameSheet"));
    sheet->SetTakesOneName(oneName, server);
    sheet->Seed(prompt, initialText, selectionStart, selectionLength, okTitle, helpAnchor);
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, ok, cancel](int result) {
        const std::string name = sheet->Name();
        sheet->deleteLater();
        RunLater([result, name, ok, cancel] {
            if (result == QDialog::Accepted) {
                if (ok)
                    ok(name);
            } else if (cancel) {
                cancel();
            }
        });
    });
    ShowDialog(*sheet);
}

void RunLongNameModal(const std::string& prompt, const std::function<bool(const std::string&)>& entered,
                      const std::function<void()>& cancel) {
    EnterLongNameWindowController dialog;
    dialog.setObjectName(QStringLiteral("EnterLongNameDialog"));
    dialog.Seed(prompt, std::string(), 0, 0, boost::none, boost::none);
    for (;;) {
        if (RunModalDialog(dialog) != QDialog::Accepted) {
            if (cancel)
                cancel();
            return;
        }
        if (entered(dialog.Name()))
            return;
    }
}

} // namespace AppKit
