#include "AppKit/SendFTPCommandWindowController.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QuarnController.h"
#include "Application/Engine/SendFTPCommands.h"
#include "Utilities/Localize.h"
#include "ui_SendFTPCommandWindowController.h"

namespace AppKit {

namespace {

QString Text(const char* key, const char* comment) {
    return QString::fromStdString(Localize(key, comment));
}

} // namespace

QValidator::State ChmodValueFormatter::validate(QString& input, int&) const {
    if (input.size() > 3) {
        QApplication::beep();
        return Invalid;
    }
    for (const QChar c : input)
        if (c < QLatin1Char('0') || c > QLatin1Char('7')) {
            QApplication::beep();
            return Invalid;
        }
    return Acceptable;
}

SendFTPCommandWindowController::SendFTPCommandWindowController(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::SendFTPCommandWindowController>()) {
    mUi->setupUi(this);
    setWindowTitle(Text("Send FTP Commands", "Send FTP Commands sheet: title"));
    const struct {
        QRadioButton* button;
        QWidget* field;
        const char* title;
        const char* fieldName;
    } choices[] = {
        {mUi->setUploadPermsRadioButton, mUi->uploadPermsTextField,
         "Set permissions of uploaded files to:", "Permissions of uploaded files"},
        {mUi->searchRadioButton, mUi->searchTextField, "Search the server for:", "Search text"},
        {mUi->otherRadioButton, mUi->otherTextField, "Send other commands, one per line:", "Commands"},
    };
    for (const auto& choice : choices) {
        choice.button->setText(Text(choice.title, "Send FTP Commands sheet: a choice"));
        choice.button->setAccessibleName(choice.button->text());
        choice.field->setAccessibleName(Text(choice.fieldName, "Send FTP Commands sheet: a field's name"));
    }
    mUi->uploadPermsTextField->setValidator(new ChmodValueFormatter(mUi->uploadPermsTextField));
    mUi->uploadPermsTextField->setPlaceholderText(QStringLiteral("644"));
    mUi->sendButton->setText(Text("Send", "Send FTP Commands sheet: Send button"));
    mUi->cancelButton->setText(Text("Cancel", "Send FTP Commands sheet: Cancel button"));
    mUi->helpButton->setText(Text("Help", "Send FTP Commands sheet: Help button"));
    for (QPushButton* button : {mUi->sendButton, mUi->cancelButton, mUi->helpButton})
        button->setAccessibleName(button->text());
    // Typing into a field chooses it.
    connect(mUi->uploadPermsTextField, &QLineEdit::textEdited, mUi->setUploadPermsRadioButton,
            [this] { mUi->setUploadPermsRadioButton->setChecked(true); });
    connect(mUi->searchTextField, &QLineEdit::textEdited, mUi->searchRadioButton,
            [this] { mUi->searchRadioButton->setChecked(true); });
    connect(mUi->otherTextField, &QPlainTextEdit::textChanged, mUi->otherRadioButton,
            [this] { mUi->otherRadioButton->setChecked(true); });
    connect(mUi->sendButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mUi->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(mUi->helpButton, &QPushButton::clicked, this,
            [] { QuarnController::Shared().DisplayHelpAnchor("Commands:SendFTPCommands"); });
    setTabOrder(mUi->setUploadPermsRadioButton, mUi->uploadPermsTextField);
    setTabOrder(mUi->uploadPermsTextField, mUi->searchRadioButton);
    setTabOrder(mUi->searchRadioButton, mUi->searchTextField);
    setTabOrder(mUi->searchTextField, mUi->otherRadioButton);
    setTabOrder(mUi->otherRadioButton, mUi->otherTextField);
    setTabOrder(mUi->otherTextField, mUi->helpButton);
    setTabOrder(mUi->helpButton, mUi->cancelButton);
    setTabOrder(mUi->cancelButton, mUi->sendButton);
    // Commands are what the sheet is opened for most: the sheet opens on them, so that what is
    // typed at once goes there and Return starts a new line rather than sending an empty choice.
    mUi->otherTextField->setFocus();
}

SendFTPCommandWindowController::~SendFTPCommandWindowController() = default;

boost::optional<SendFTPCommandWindowController::Choice> SendFTPCommandWindowController::Chosen() const {
    if (mUi->setUploadPermsRadioButton->isChecked())
        return Choice{kSendFTPUploadPermissions, mUi->uploadPermsTextField->text().toStdString()};
    if (mUi->searchRadioButton->isChecked())
        return Choice{kSendFTPSearch, mUi->searchTextField->text().toStdString()};
    if (mUi->otherRadioButton->isChecked())
        return Choice{kSendFTPOtherCommands, mUi->otherTextField->toPlainText().toStdString()};
    return boost::none;
}

void RunSendFTPCommandSheet(QWidget* parent, std::function<void(int kind, const std::string& text)> send,
                            std::function<void()> cancel) {
    auto* sheet = new SendFTPCommandWindowController(parent);
    sheet->setObjectName(QStringLiteral("SendFTPCommandSheet"));
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, send, cancel](int result) {
        const boost::optional<SendFTPCommandWindowController::Choice> chosen = sheet->Chosen();
        sheet->deleteLater();
        RunLater([result, chosen, send, cancel] {
            if (result != QDialog::Accepted) {
                if (cancel)
                    cancel();
            } else if (chosen && send) {
                send(chosen->kind, chosen->text);
            }
        });
    });
    ShowDialog(*sheet);
}

} // namespace AppKit
