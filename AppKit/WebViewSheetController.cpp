#include "AppKit/WebViewSheetController.h"

#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "ui_WebViewSheetController.h"

namespace AppKit {

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

std::string Replaced(std::string text, const std::string& value) {
    const std::string::size_type at = text.find("%1%");
    if (at != std::string::npos)
        text.replace(at, 3, value);
    return text;
}

// Where the server location is, for the explanation.
std::string LocationText(const RemoteItemSpec& server) {
    if (!server.GetPath().empty())
        return Format2("the folder \"%1%\" on the server \"%2%\"",
                       "WebView mapping editor sheet: location of a folder; %1% = path, %2% = host",
                       server.GetPath(), server.GetHost());
    return Format1("the server \"%1%\"", "WebView mapping editor sheet: location of a server; %1% = host",
                   server.GetHost());
}

} // namespace

WebViewSheetController::WebViewSheetController(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::WebViewSheetController>()) {
    mUi->setupUi(this);
    setObjectName(QStringLiteral("WebViewSheet"));
    mUi->quarnURLLabel->setText(
        Text(Localize("Quarn address:", "WebView mapping editor sheet: server label")));
    mUi->webURLLabel->setText(Text(Localize("Web address:", "WebView mapping editor sheet: web label")));
    mUi->okButton->setText(Text(Localize("OK", "WebView mapping editor sheet: OK button")));
    mUi->cancelButton->setText(Text(Localize("Cancel", "WebView mapping editor sheet: Cancel button")));
    mUi->helpButton->setText(Text(Localize("Help", "WebView mapping editor sheet: Help button")));
    mUi->quarnURLTextField->setAccessibleName(mUi->quarnURLLabel->text());
    mUi->webURLTextField->setAccessibleName(mUi->webURLLabel->text());
    connect(mUi->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mUi->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(mUi->helpButton, &QPushButton::clicked, this, [this] {
        show_help_anchor(mRequest.webOnly ? "Windows:WebViewDialog" : "Windows:WebViewTwoDialog");
    });
    for (QLineEdit* field : {mUi->quarnURLTextField, mUi->webURLTextField})
        connect(field, &QLineEdit::textChanged, this, &WebViewSheetController::UpdateUI);
    UpdateUI();
}

WebViewSheetController::~WebViewSheetController() = default;

void WebViewSheetController::Seed(const WebViewMappingEditorRequest& request) {
    mRequest = request;
    mUi->promptTextField->setText(Text(request.title));
    mUi->explanationTextField->setText(Text(request.explanation));
    mUi->quarnURLTextField->setText(Text(request.serverURL));
    mUi->quarnURLTextField->setReadOnly(request.webOnly);
    if (request.webURL)
        mUi->webURLTextField->setText(Text(*request.webURL));
    if (!request.webOnly && !request.mapping)
        mUi->okButton->setText(Text(Localize("Add", "WebView mapping editor sheet: Add button")));
    (request.webOnly ? mUi->webURLTextField : mUi->quarnURLTextField)->setFocus();
    UpdateUI();
}

RemoteItemSpecPtr WebViewSheetController::ServerItem() const {
    return WebViewSheetServerItem(mUi->quarnURLTextField->text().trimmed().toStdString());
}

RemoteItemSpecPtr WebViewSheetController::WebItem() const {
    return WebViewSheetWebItem(mUi->webURLTextField->text().trimmed().toStdString());
}

void WebViewSheetController::UpdateUI() {
    const RemoteItemSpecPtr server = ServerItem();
    const std::string placeholder = QUrl(mUi->webURLTextField->placeholderText()).host().toStdString();
    mUi->okButton->setEnabled(WebViewSheetAddressesValid(server, WebItem(), placeholder));
    if (server && mRequest.formattedPrompt) {
        mUi->promptTextField->setText(Text(Replaced(mRequest.title, server->GetHost())));
        mUi->explanationTextField->setText(Text(Replaced(mRequest.explanation, LocationText(*server))));
    }
}

void RunWebViewSheet(TransferWindow* w, const WebViewMappingEditorRequest& request) {
    RunWebViewSheetOn(w ? TransferWindowWidget(w) : nullptr, request);
}

void RunWebViewSheetOn(QWidget* window, const WebViewMappingEditorRequest& request) {
    auto* sheet = new WebViewSheetController(window);
    sheet->Seed(request);
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet](int result) {
        const WebViewMappingEditorRequest done = sheet->Request();
        const RemoteItemSpecPtr server = sheet->ServerItem();
        const RemoteItemSpecPtr web = sheet->WebItem();
        sheet->deleteLater();
        if (result != QDialog::Accepted || !server || !web)
            return;
        RunLater([done, server, web] {
            try {
                SaveWebViewMapping(done, server, web);
            } catch (...) {
                HandleCurrentException();
            }
        });
    });
    ShowDialog(*sheet);
}

void InstallWebViewSheet() {
    SetWebViewMappingEditorSheet(RunWebViewSheet);
}

} // namespace AppKit
