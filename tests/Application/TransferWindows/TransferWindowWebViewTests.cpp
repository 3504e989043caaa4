#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Application/TransferWindows/TransferWindowWebView.h"
#include "Utilities/Alerts.h"
#include "tests/Application/Shortcuts/WebViewMappingTestSupport.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"

namespace {

CodedFFname ListingEntry(const std::string& name, SInt16 code) {
    CodedFFname entry;
    std::strcpy(entry.name, name.c_str());
    entry.code = code;
    return entry;
}

// A window of u at ftp.example.org listing pub, whose entries are docs/ and twelve files; the
// browser and the mapping editor are recorders.
class TransferWindowWebViewTest : public testing::Test {
protected:
    void SetUp() override {
        std::vector<CodedFFname> entries{ListingEntry("docs", kCodedFolder)};
        for (int index = 0; index < 12; ++index)
            entries.push_back(ListingEntry("f" + std::to_string(10 + index) + ".html", kCodedFile));
        mWindow = OpenHeadlessTransferWindow(9, entries);
        mAlerts = std::make_shared<Utilities::HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mAlerts);
        SetWebAddressOpener([this](const std::string& url) { mOpened.push_back(url); });
        SetWebViewMappingEditorSheet([this](TransferWindow*, const WebViewMappingEditorRequest& request) {
            mRequests.push_back(request);
        });
    }
    void TearDown() override {
        SetWebAddressOpener(nullptr);
        SetWebViewMappingEditorSheet(nullptr);
        Utilities::SetAlertPresenter(nullptr);
        CloseHeadlessTransferWindow(mWindow);
    }

    static void Map(const std::string& server, const std::string& web) {
        WebViewMappingsController::Get()->AddMapping(
            Utilities::required_ptr<WebViewMapping>(new WebViewMapping(server, web, kUTF8Only, false)));
    }
    // The rows of the first count files (the folder "docs" sorts first, at row 0).
    static std::set<int> Files(int count) {
        std::set<int> rows;
        for (int row = 1; row <= count; ++row)
            rows.insert(row);
        return rows;
    }

    TransferWindow* mWindow = nullptr;
    std::shared_ptr<Utilities::HeadlessAlertPresenter> mAlerts;
    std::vector<std::string> mOpened;
    std::vector<WebViewMappingEditorRequest> mRequests;
    // The mappings the test adds are the process's.
    ScopedProcessWebViewMappings mMappings;
};

// One test, run in order: the mappings are the process's.
TEST_F(TransferWindowWebViewTest, TheEntriesOpenAndAskAsTheMappingsAllow) {
    // A toolbar pass keeps its answer for the selection; other calls ask afresh.
    mWindow->location.webview_cache_on = true;
    EXPECT_FALSE(ContextMenuWebViewItems(mWindow, {1}));
    Map("ftp://u@ftp.example.org/pub/f10.html", "http://one.example/page.html");
    EXPECT_FALSE(ContextMenuWebViewItems(mWindow, {1}));
    mWindow->location.webview_cache_on = false;
    mWindow->location.webview_cache_valid = false;
    EXPECT_TRUE(ContextMenuWebViewItems(mWindow, {1}));
    // Without a listing nothing applies.
    mWindow->location.file_list_valid = 0;
    mWindow->location.work_dir_valid = 0;
    EXPECT_FALSE(ContextMenuWebViewItems(mWindow, {1}));
    mWindow->location.file_list_valid = 1;
    mWindow->location.work_dir_valid = 1;

    // No mapping for the folder, nor for every selected item: nothing applies; viewing asks to set
    // one up for the folder.
    EXPECT_FALSE(ContextMenuWebViewItems(mWindow, {}));
    EXPECT_FALSE(ContextMenuWebViewItems(mWindow, Files(2)));
    ViewInWebBrowser(mWindow, Files(2));
    EXPECT_TRUE(mOpened.empty());
    ASSERT_EQ(mRequests.size(), 1u);
    EXPECT_EQ(mRequests[0].title, "WebView setup for %1%");
    EXPECT_FALSE(mRequests[0].mapping);
    EXPECT_EQ(mRequests[0].serverURL, "ftp://u@ftp.example.org/pub/");
    EXPECT_EQ(mRequests[0].items.size(), 2u);

    // The docs folder mapped: it applies alone, not with an item that has no mapping.
    Map("ftp://u@ftp.example.org/pub/docs/", "http://docs.example/");
    EXPECT_TRUE(ContextMenuWebViewItems(mWindow, {0}));
    EXPECT_FALSE(ContextMenuWebViewItems(mWindow, {0, 2}));
    ViewInWebBrowser(mWindow, {0});
    EXPECT_EQ(mOpened, std::vector<std::string>{"http://docs.example"});

    // The listed folder mapped: the entries apply with nothing selected; nine open at once, ten ask.
    Map("ftp://u@ftp.example.org/pub/", "https://www.example/");
    EXPECT_TRUE(ContextMenuWebViewItems(mWindow, {}));
    mOpened.clear();
    ViewInWebBrowser(mWindow, Files(9));
    EXPECT_EQ(mOpened.size(), 9u);
    EXPECT_EQ(mOpened[1], "https://www.example/f11.html");
    EXPECT_TRUE(mAlerts->Alerts().empty());
    mOpened.clear();
    mAlerts->AnswerNext(1); // Cancel
    ViewInWebBrowser(mWindow, Files(10));
    ASSERT_EQ(mAlerts->Alerts().size(), 1u);
    EXPECT_EQ(mAlerts->Alerts()[0].content.message,
              "Are you sure you want to view 10 items in your web browser?");
    EXPECT_TRUE(mOpened.empty());
    ViewInWebBrowser(mWindow, Files(10)); // OK
    EXPECT_EQ(mOpened.size(), 10u);
    mOpened.clear();
    ViewInWebBrowser(mWindow, {});
    EXPECT_EQ(mOpened, std::vector<std::string>{"https://www.example"});

    // With a mapping for the folder the editor edits it.
    mRequests.clear();
    EditWebViewMapping(mWindow, {});
    ASSERT_EQ(mRequests.size(), 1u);
    EXPECT_EQ(mRequests[0].title, "Edit the WebView entry for %1%");
    EXPECT_TRUE(mRequests[0].mapping);
    EXPECT_EQ(mRequests[0].webURL, std::string("https://www.example"));
}

} // namespace
