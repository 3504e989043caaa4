#include "AppKit/DiagnosticsViewController.h"

#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include "AppKit/OpenPanels.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/WindowController.h"
#include "Platform/ApplicationBundle.h"
#include "Utilities/Alerts.h"
#include "Utilities/Localize.h"
#include "ui_DiagnosticsViewController.h"

namespace AppKit {

DiagnosticsViewController::DiagnosticsViewController(Utilities::DiagnosticsSources sources, QWidget* parent)
    : QWidget(parent, Qt::Window), mUi(std::make_unique<Ui::DiagnosticsViewController>()),
      mDiagnostics(std::make_unique<Utilities::Diagnostics>(std::move(sources))) {
    mUi->setupUi(this);
    setWindowTitle(QString::fromStdString(Localize("Quarn Diagnostics", "Diagnostics window title")));
    mUi->stopButton->setText(QString::fromStdString(Localize("Stop", "Diagnostics window: Stop button")));
    mUi->saveButton->setText(QString::fromStdString(Localize("Save…", "Diagnostics window: Save button")));
    // Only the program itself lets the window be closed from its title bar.
    setWindowFlag(Qt::WindowCloseButtonHint, Platform::Bundle::Main()->Identifier() == "com.ostrel.Quarn");
    CloseOnEscape(*this);
    connect(mUi->stopButton, &QPushButton::clicked, this,
            &DiagnosticsViewController::StopCollectingDiagnostics);
    connect(mUi->saveButton, &QPushButton::clicked, this, &DiagnosticsViewController::SaveDiagnostics);
    mDiagnostics->SetChangeHandler([this] { Update(); });
    mDiagnostics->Collect();
    Update();
}

DiagnosticsViewController::~DiagnosticsViewController() {
    mDiagnostics->SetChangeHandler(nullptr);
}

void DiagnosticsViewController::StopCollectingDiagnostics() {
    mDiagnostics->StopCollecting();
}

void DiagnosticsViewController::SaveDiagnostics() {
    const boost::optional<std::string> archive = mDiagnostics->ArchivePath();
    if (!archive)
        return;
    const std::string name = std::filesystem::path(*archive).filename().string();
    const QPointer<DiagnosticsViewController> guard(this);
    RunSavePanelSheet(
        this, Localize("Save the diagnostic information as:", "Diagnostics window: save panel message"), name,
        [guard, archive](const std::string& path) {
            std::error_code error;
            std::filesystem::copy_file(*archive, path, std::filesystem::copy_options::overwrite_existing,
                                       error);
            if (error)
                Utilities::ShowErrorAlertSheet(
                    AlertWindowOf(guard.data()),
                    Localize("The diagnostic information could not be saved.",
                             "Diagnostics window: alert when the archive could not be copied"),
                    error.message(), boost::none, nullptr);
        },
        nullptr);
}

void DiagnosticsViewController::Update() {
    const bool collecting = mDiagnostics->IsCollecting();
    const boost::optional<std::string> archive = mDiagnostics->ArchivePath();
    mUi->statusTextField->setText(QString::fromStdString(mDiagnostics->Status()));
    mUi->progressIndicator->setVisible(collecting);
    mUi->stopButton->setEnabled(collecting);
    mUi->saveButton->setEnabled(!collecting && archive);
    mUi->archivePathField->setText(archive ? QString::fromStdString(*archive) : QString());
    if (mWasCollecting && !collecting)
        QApplication::alert(this); // until the user comes back to it
    mWasCollecting = collecting;
}

DiagnosticsViewController* ShowDiagnosticsWindow(Utilities::DiagnosticsSources sources) {
    auto* controller = new DiagnosticsViewController(std::move(sources));
    controller->setAttribute(Qt::WA_DeleteOnClose);
    controller->show();
    controller->raise();
    controller->activateWindow();
    return controller;
}

} // namespace AppKit
