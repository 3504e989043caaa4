#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/MenuExtensions.h"
#include "AppKit/PopUpButton.h"
#include "AppKit/TextFormatters.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace AppKit;
using Strings = std::vector<std::string>;

// The menu as titles, "-" for a separator and "(off)" after a disabled item's title.
Strings Layout(const QMenu& menu) {
    Strings layout;
    for (const QAction* item : menu.actions())
        layout.push_back(
            item->isSeparator() ? "-" : item->text().toStdString() + (item->isEnabled() ? "" : " (off)"));
    return layout;
}

Utilities::ApplicationRef MakeApplication(const std::string& folder, const std::string& id,
                                          const std::string& name) {
    TestSupport::WriteWholeFile(folder + "/" + id,
                                "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %F\n");
    return Utilities::ApplicationRef(*Utilities::FileRef(folder + "/" + id, false).Get());
}

TEST(MenuExtensions, ControlsReadAndWriteUTF8) {
    const std::string text = "Gr\xc3\xbc\xc3\x9f"
                             "e";
    QLineEdit field;
    SetStdStringValue(field, text);
    EXPECT_EQ(field.text(), QString::fromUtf8(text.c_str()));
    EXPECT_EQ(StdStringValue(field), text);
    QLabel label;
    SetStdStringValue(label, text);
    EXPECT_EQ(StdStringValue(label), text);

    // A formatted field's value is its formatter's: here decomposed, without the marks.
    const OSTNoMarksFormatter noMarks;
    field.setValidator(&noMarks);
    SetStdStringValue(field, "caf\xc3\xa9");
    EXPECT_EQ(StdStringValue(field), "cafe");
    field.setValidator(nullptr);
}

TEST(MenuExtensions, AFileItemIsTitledWithoutExtensionAndCarriesItsURL) {
    const std::string folder = TestSupport::MakeTemporaryFolder("menu-files");
    TestSupport::WriteWholeFile(folder + "/Report.pdf", "%PDF");
    const Utilities::FileRef file(folder + "/Report.pdf", false);
    QMenu menu;
    AppendItemWithTitle(menu, "First", nullptr, ItemAction());
    QObject target;
    std::vector<QAction*> chosen;
    QAction* item = InsertItemWithIconForFile(
        menu, file, &target, [&](QAction* sender) { chosen.push_back(sender); }, 0);
    QAction* plain = InsertItemForFile(menu, file, nullptr, ItemAction(), 9);
    EXPECT_EQ(Layout(menu), (Strings{"Report", "First", "Report"}));
    EXPECT_EQ(ItemURLString(*item), file.GetURLString());
    EXPECT_FALSE(item->icon().isNull());
    EXPECT_TRUE(plain->icon().isNull());
    EXPECT_TRUE(item->shortcut().isEmpty());
    item->trigger();
    EXPECT_EQ(chosen, std::vector<QAction*>{item});
}

TEST(MenuExtensions, AnItemsActionEndsWithItsTarget) {
    QMenu menu;
    int runs = 0;
    auto target = std::make_unique<QObject>();
    QAction* item = AppendItemWithTitle(menu, "Go", target.get(), [&](QAction*) { ++runs; });
    item->trigger();
    target.reset();
    item->trigger();
    EXPECT_EQ(runs, 1);
}

TEST(MenuExtensions, CondenseSeparators) {
    const struct {
        Strings before;
        Strings after;
    } cases[] = {
        {{"-", "A", "-", "-", "B", "-"}, {"A", "-", "B"}},
        {{"A", "-", "-"}, {"A", "-"}},
        {{"-", "-"}, {}},
        {{}, {}},
        {{"A", "-", "B"}, {"A", "-", "B"}},
    };
    for (const auto& c : cases) {
        QMenu menu;
        for (const std::string& title : c.before)
            title == "-" ? (void)InsertSeparator(menu, 99)
                         : (void)AppendItemWithTitle(menu, title, nullptr, ItemAction());
        CondenseSeparators(menu);
        EXPECT_EQ(Layout(menu), c.after) << testing::PrintToString(c.before);
    }
}

class EditorMenu : public testing::Test {
protected:
    const std::string mFolder = TestSupport::MakeTemporaryFolder("menu-editors");
    const Utilities::ApplicationRef mAlpha = MakeApplication(mFolder, "alpha.desktop", "Alpha");
    const Utilities::ApplicationRef mBeta = MakeApplication(mFolder, "beta.desktop", "Beta");
    const Utilities::ApplicationRef mGamma = MakeApplication(mFolder, "gamma.desktop", "Gamma");
    PopUpButton mPopUp;
    QObject mTarget;
    std::vector<std::string> mChosen;
    int mOthers = 0;

    void Fill(const std::vector<Utilities::ApplicationRef>& applications,
              const boost::optional<Utilities::ApplicationRef>& defaultApplication,
              const boost::optional<Utilities::ApplicationRef>& checked, bool noSelection,
              bool separateDefault) {
        FillEditorMenu(
            *mPopUp.Menu(), &mPopUp, applications, defaultApplication, checked, &mTarget,
            [this](QAction* item) { mChosen.push_back(ItemURLString(*item)); },
            [this](QAction*) { ++mOthers; }, noSelection, separateDefault);
    }
    std::string Selected() const {
        return mPopUp.SelectedItem() ? mPopUp.SelectedItem()->text().toStdString() : "(none)";
    }
};

TEST_F(EditorMenu, WithoutApplicationsNoneSelectedLeadsAndOtherEnds) {
    PopulateEditorMenu(
        *mPopUp.Menu(), &mPopUp, {}, boost::none, &mTarget, ItemAction(), [this](QAction*) { ++mOthers; },
        false, true);
    EXPECT_EQ(Layout(*mPopUp.Menu()), (Strings{"None Selected (off)", "-", "Other…"}));
    EXPECT_EQ(mPopUp.IndexOfSelectedItem(), 0);
    EXPECT_EQ(mPopUp.text(), "None Selected");
    mPopUp.Menu()->actions().back()->trigger();
    EXPECT_EQ(mOthers, 1);
}

TEST_F(EditorMenu, Layouts) {
    const struct {
        const char* name;
        std::vector<Utilities::ApplicationRef> applications;
        boost::optional<Utilities::ApplicationRef> defaultApplication;
        boost::optional<Utilities::ApplicationRef> checked;
        bool noSelection;
        bool separateDefault;
        Strings layout;
        std::string selected;
    } cases[] = {
        {"the default apart and checked",
         {mAlpha, mBeta},
         mAlpha,
         mAlpha,
         false,
         true,
         {"Alpha (default)", "-", "Beta", "-", "Other…"},
         "Alpha (default)"},
        {"the default apart, another checked",
         {mAlpha, mBeta},
         mAlpha,
         mBeta,
         false,
         true,
         {"Alpha (default)", "-", "Beta", "-", "Other…"},
         "Beta"},
        {"the default among the others",
         {mAlpha, mBeta},
         mAlpha,
         mBeta,
         false,
         false,
         {"Alpha", "Beta", "-", "Other…"},
         "Beta"},
        {"a checked application not listed",
         {mAlpha},
         boost::none,
         mGamma,
         false,
         false,
         {"Alpha", "-", "Gamma", "-", "Other…"},
         "Gamma"},
        {"nothing checked",
         {mAlpha, mBeta},
         boost::none,
         boost::none,
         false,
         false,
         {"None Selected (off)", "-", "Alpha", "Beta", "-", "Other…"},
         "None Selected (off)"},
        {"nothing checked, no selection offered",
         {mAlpha, mBeta},
         mAlpha,
         boost::none,
         true,
         true,
         {"Alpha (default)", "-", "Beta", "-", "Other…"},
         "Alpha (default)"},
        {"only the default",
         {mAlpha},
         mAlpha,
         boost::none,
         true,
         true,
         {"Alpha (default)", "-", "Other…"},
         "Alpha (default)"},
    };
    for (const auto& c : cases) {
        Fill(c.applications, c.defaultApplication, c.checked, c.noSelection, c.separateDefault);
        EXPECT_EQ(Layout(*mPopUp.Menu()), c.layout) << c.name;
        const std::string selected = mPopUp.SelectedItem()->text().toStdString() +
                                     (mPopUp.SelectedItem()->isEnabled() ? "" : " (off)");
        EXPECT_EQ(selected, c.selected) << c.name;
    }
}

TEST_F(EditorMenu, ChoosingAnApplicationSelectsItAndSendsItsFile) {
    Fill({mAlpha, mBeta}, mAlpha, mAlpha, false, true);
    QAction* beta = mPopUp.Menu()->actions()[2];
    beta->trigger();
    EXPECT_EQ(mChosen, Strings{mBeta.GetFile().GetURLString()});
    EXPECT_EQ(Selected(), "Beta");
    EXPECT_EQ(mPopUp.text(), "Beta");
}

TEST_F(EditorMenu, ApplicationsThatHaveGoneAreLeftOut) {
    const Utilities::ApplicationRef gone = MakeApplication(mFolder, "gone.desktop", "Gone");
    ASSERT_EQ(std::remove((mFolder + "/gone.desktop").c_str()), 0);
    Fill({mAlpha, gone}, boost::none, gone, false, false);
    EXPECT_EQ(Layout(*mPopUp.Menu()), (Strings{"None Selected (off)", "-", "Alpha", "-", "Other…"}));
}

TEST(MenuExtensions, AWindowItemIsCheckedForTheActiveWindowAndItsSheet) {
    QWidget window, other;
    window.show();
    other.show();
    QAction item("Window");
    window.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    MarkForWindow(item, &window);
    EXPECT_TRUE(item.isChecked());
    MarkForWindow(item, &other);
    EXPECT_FALSE(item.isChecked());

    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    sheet.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &sheet);
    MarkForWindow(item, &window);
    EXPECT_TRUE(item.isChecked());
    MarkForWindow(item, &other);
    EXPECT_FALSE(item.isChecked());
}

} // namespace
