// The Edit With sheet: which application edits the chosen remote files, asked before they are
// downloaded. Its pop-up lists the editors of the files' types (the types' default first) and
// Other…, which chooses any application; the checkbox, for files of one type, keeps the choice as
// the type's editor. Edit is enabled exactly while an application is chosen. With no editor
// installed for the types the sheet says so and what to do (Other…, or install an editor).
//
// Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDialog>
#include <boost/optional.hpp>

#include "Application/FileTypes/AbstractType.h"
#include "Utilities/ApplicationRef.h"

namespace Ui {
class EditorPickerWindowController;
}

namespace AppKit {

class EditorPickerWindowController : public QDialog {
public:
    explicit EditorPickerWindowController(QWidget* parent = nullptr);
    ~EditorPickerWindowController() override;

    void Seed(const std::vector<AbstractType>& types, bool singleType,
              const boost::optional<Utilities::ApplicationRef>& defaultEditor);
    const boost::optional<Utilities::ApplicationRef>& SelectedEditor() const { return mSelected; }
    // The choice, kept as the first type's editor when the checkbox asks for it.
    Utilities::ApplicationRef DidChooseEditor() const;

private:
    void SeedEditorMenu();
    void ChangeEditWithApplication(const std::string& url);
    void ChooseOther();

    std::unique_ptr<Ui::EditorPickerWindowController> mUi;
    std::vector<AbstractType> mTypes;
    boost::optional<Utilities::ApplicationRef> mSelected;
};

// The sheet on the window (none: application-modal); Edit hands the application to chosen,
// Cancel runs cancel, either from the event loop once the sheet has closed.
void RunEditorPickerSheet(QWidget* window, const std::vector<AbstractType>& types, bool singleType,
                          const boost::optional<Utilities::ApplicationRef>& defaultEditor,
                          std::function<void(const Utilities::ApplicationRef&)> chosen,
                          std::function<void()> cancel);

} // namespace AppKit
