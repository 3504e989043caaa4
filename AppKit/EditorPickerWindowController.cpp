#include "AppKit/EditorPickerWindowController.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

#include "AppKit/MenuExtensions.h"
#include "AppKit/OpenPanels.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/QtAlertPresenter.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "ui_EditorPickerWindowController.h"

namespace AppKit {

EditorPickerWindowController::EditorPickerWindowController(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::EditorPickerWindowController>()) {
    mUi->setupUi(this);
    setObjectName(QStringLiteral("EditorPickerSheet"));
    mUi->editorPopUpButton->setAccessibleName(mUi->promptTextField->text());
    connect(mUi->editButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mUi->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(mUi->helpButton, &QPushButton::clicked, this, [] { show_help_anchor("Commands:EditWith"); });
}

EditorPickerWindowController::~EditorPickerWindowController() = default;

void EditorPickerWindowController::Seed(const std::vector<AbstractType>& types, bool singleType,
                                        const boost::optional<Utilities::ApplicationRef>& defaultEditor) {
    mTypes = types;
    mSelected = defaultEditor;
    SeedEditorMenu();
    mUi->rememberEditorCheckBox->setEnabled(singleType);
    mUi->editorPopUpButton->setFocus();
}

void EditorPickerWindowController::SeedEditorMenu() {
    PopUpButton* popUp = mUi->editorPopUpButton;
    PopulateEditorMenu(
        *popUp->Menu(), popUp, mTypes, mSelected, this,
        [this](QAction* item) { ChangeEditWithApplication(ItemURLString(*item)); },
        [this](QAction*) { ChooseOther(); }, false, true);
    bool anyEditor = false;
    for (QAction* item : popUp->Menu()->actions())
        anyEditor = anyEditor || !ItemURLString(*item).empty();
    mUi->noEditorTextField->setVisible(!anyEditor && !mSelected);
    mUi->editButton->setEnabled(mSelected.has_value());
}

void EditorPickerWindowController::ChangeEditWithApplication(const std::string& url) {
    try {
        const Utilities::FileRef file = Utilities::FileRef::FromURLString(url, true);
        mSelected = Utilities::ApplicationRef(*file.Get());
    } catch (...) {
        // The application has gone since the menu was filled: the choice stays as it was.
        LogCurrentException();
    }
    SeedEditorMenu();
}

void EditorPickerWindowController::ChooseOther() {
    // The pop-up shows the previous choice again, whatever the panel's answer.
    SeedEditorMenu();
    RunChooseApplicationSheet(
        this,
        Localize("Choose the application to edit with:",
                 "Navigation services dialog to pick one-off editing application: prompt"),
        [this](const Utilities::FileRef& application) {
            mSelected = Utilities::ApplicationRef(*application.Get());
            SeedEditorMenu();
        });
}

Utilities::ApplicationRef EditorPickerWindowController::DidChooseEditor() const {
    QUARN_ASSERT(mSelected);
    if (mUi->rememberEditorCheckBox->isChecked() && !mTypes.empty())
        mTypes.front().SetEditor(*mSelected);
    return *mSelected;
}

void RunEditorPickerSheet(QWidget* window, const std::vector<AbstractType>& types, bool singleType,
                          const boost::optional<Utilities::ApplicationRef>& defaultEditor,
                          std::function<void(const Utilities::ApplicationRef&)> chosen,
                          std::function<void()> cancel) {
    auto* sheet = new EditorPickerWindowController(window);
    sheet->Seed(types, singleType, defaultEditor);
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, chosen, cancel](int result) {
        boost::optional<Utilities::ApplicationRef> application;
        if (result == QDialog::Accepted && sheet->SelectedEditor())
            application = sheet->DidChooseEditor();
        sheet->deleteLater();
        RunLater([application, chosen, cancel] {
            if (application) {
                if (chosen)
                    chosen(*application);
            } else if (cancel) {
                cancel();
            }
        });
    });
    ShowDialog(*sheet);
}

} // namespace AppKit
