// The back history of a window: the folders it showed, newest first; Back drops the current one and
// takes the one before it, which the engine adds again once the window has changed to it.
#include "Application/TransferWindows/FolderHistory.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"

namespace {

FolderHistory Shown(std::initializer_list<const char*> folders) {
    FolderHistory history;
    for (const char* folder : folders)
        folder_history_push_unless_same(history, folder);
    return history;
}

TEST(FolderHistory, AFolderShownAgainIsAddedOnlyWhenItIsNotTheNewest) {
    EXPECT_EQ(Shown({"/a", "/a"}), (FolderHistory{"/a"}));
    EXPECT_EQ(Shown({"/a", "/b", "/a"}), (FolderHistory{"/a", "/b", "/a"}));
    // Compared byte for byte: a trailing slash or another case is another folder.
    EXPECT_EQ(Shown({"/a", "/a/", "/A"}), (FolderHistory{"/A", "/a/", "/a"}));
    FolderHistory pushed = Shown({"/a"});
    folder_history_push(pushed, "/a");
    EXPECT_EQ(pushed, (FolderHistory{"/a", "/a"}));
}

TEST(FolderHistory, BackTakesThePreviousFolderAndTheEngineAddsItAgain) {
    FolderHistory history = Shown({"A", "B", "C"});
    EXPECT_EQ(folder_history_front(history), "C");
    EXPECT_EQ(folder_history_previous(history), "B");
    EXPECT_EQ(history, (FolderHistory{"C", "B", "A"}));

    EXPECT_EQ(folder_history_pop(history), "B");
    EXPECT_EQ(history, (FolderHistory{"A"}));
    folder_history_push_unless_same(history, "B");
    EXPECT_EQ(history, (FolderHistory{"B", "A"}));
    EXPECT_TRUE(folder_history_has_entries(history));
    folder_history_clear(history);
    EXPECT_FALSE(folder_history_has_entries(history));
}

TEST(FolderHistory, TooShortAHistoryIsAFailedAssertionAndStaysAsItWas) {
    FolderHistory empty;
    EXPECT_THROW(folder_history_front(empty), std::logic_error);
    FolderHistory one = Shown({"A"});
    EXPECT_THROW(folder_history_previous(one), std::logic_error);
    EXPECT_THROW(folder_history_pop(one), std::logic_error);
    EXPECT_EQ(one, (FolderHistory{"A"}));
}

TEST(FolderHistory, AWindowCanGoBackWithMoreThanOneFolder) {
    TransferWindow* w = OpenHeadlessTransferWindow(200, {});
    EXPECT_FALSE(CanGoBack(w));
    folder_history_push_unless_same(w, "/home/u");
    EXPECT_FALSE(CanGoBack(w));
    folder_history_push_unless_same(w, "/home/u");
    EXPECT_FALSE(CanGoBack(w));
    folder_history_push_unless_same(w, "/home/u/pub");
    EXPECT_TRUE(CanGoBack(w));
    EXPECT_EQ(*BackHistory(w), (FolderHistory{"/home/u/pub", "/home/u"}));
    folder_history_clear(w);
    EXPECT_FALSE(CanGoBack(w));
    CloseHeadlessTransferWindow(w);

    // A record without a window has no history: nothing is kept, nothing to go back to.
    EXPECT_EQ(BackHistory(w), nullptr);
    folder_history_push_unless_same(w, "/a");
    folder_history_push_unless_same(w, "/b");
    EXPECT_FALSE(CanGoBack(w));
}

} // namespace
