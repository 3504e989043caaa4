// A transfer window without widgets, for the tests of the record side. Its table is a list of the
// names of its rows, kept by the edits it is told of and read from its record's file_list at the
// time of each insertion, so a test can compare it with the list after each edit; its selection
// is a set of rows that moves with insertions and removals as a table's does. The window's other
// state is set by the test and every call is counted.
#pragma once

#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Protocols/CodedFFnameList.h"

class HeadlessTransferWindowController : public TransferWindowControllerBase {
public:
    bool HasWindow() const override { return hasWindow; }
    Utilities::AlertWindowRef AlertWindow() const override { return alertWindow; }
    void SetDocumentEdited(bool edited) override { editedMarks.push_back(edited); }
    void SetItemCountText(const std::string& text) override { itemCount = text; }
    void SetTitle(const std::string& text) override { title = text; }
    int ShownItemCount() const override {
        return shown >= 0 ? shown : TransferWindowControllerBase::ShownItemCount();
    }

    std::set<int> SelectedCodedNameIndexes() const override { return selected; }
    void InsertCodedNamesAtIndexes(const std::set<int>& rows) override {
        for (int row : rows)
            InsertRow(row);
    }
    void InsertCodedNameAtIndex(int row) override { InsertRow(row); }
    void RemoveCodedNameAtIndex(int row) override {
        ++edits;
        if (row < 0 || row >= int(rowNames.size())) {
            ++badRows;
            return;
        }
        rowNames.erase(rowNames.begin() + row);
        std::set<int> moved;
        for (int r : selected)
            if (r != row)
                moved.insert(r > row ? r - 1 : r);
        selected = moved;
    }
    void ScrollCodedNameToVisible(int row) override { scrolledTo.push_back(row); }
    void SelectCodedNameAtIndex(int row, bool extend) override {
        if (!extend)
            selected.clear();
        selected.insert(row);
    }
    void DeselectCodedNameAtIndex(int row) override { selected.erase(row); }
    void ReloadCodedNames() override {
        ++reloads;
        rowNames = ListNames();
    }

    SheetKind AttachedSheet() const override { return sheet; }
    bool ConnectSheetIsDirty() const override { return connectSheetDirty; }
    void EndAttachedSheet() override {
        ++endedSheets;
        sheet = SheetKind::None;
    }
    void ShowWindow() override { calls.push_back("show"); }
    void ActivateApplication() override { calls.push_back("activate"); }
    bool IsKeyWindow() const override { return isKey; }
    bool IsMainWindow() const override { return isMain; }
    void UpdateToolbar() override { ++toolbarUpdates; }
    void SetSecurityIcon(const IProtocol& protocol, SecurityOptions::AuthenticationType authentication,
                         SecurityOptions::ProtectionType protection) override {
        securityIcon =
            protocol.GetName() + " " + std::to_string(authentication) + " " + std::to_string(protection);
    }

    // The connect sheet is answered at once with the item it was given, or cancelled.
    void ShowConnectWindowFor(const ItemAccessSpecConstPtr& spec,
                              const ConnectContinuation& continuation) override {
        connectSheets.push_back({"for", spec, DomainError(), false});
        Answer(spec, continuation);
    }
    void ShowConnectWindowWithError(const ItemAccessSpecConstPtr& spec, const DomainError& error,
                                    bool editUsername, const ConnectContinuation& continuation) override {
        connectSheets.push_back({"for with error", spec, error, editUsername});
        Answer(spec, continuation);
    }
    void ShowConnectWindow(const ConnectContinuation& continuation) override {
        connectSheets.push_back({"empty", nullptr, DomainError(), false});
        Answer(nullptr, continuation);
    }

    // The names of the record's listing, in list order.
    std::vector<std::string> ListNames() const {
        std::vector<std::string> names;
        CodedFFname entry;
        for (int index = 1; Tw() && Tw()->location.file_list && Tw()->location.file_list->Get(index, &entry);
             ++index)
            names.push_back(entry.name);
        return names;
    }

    struct ConnectSheet {
        std::string form;
        ItemAccessSpecConstPtr spec;
        DomainError error;
        bool editUsername;
    };

    bool hasWindow = true;
    Utilities::AlertWindowRef alertWindow = nullptr;
    std::vector<bool> editedMarks;
    std::string itemCount = "(no count)";
    int shown = -1; // below 0: every entry of the listing
    std::set<int> selected;
    std::vector<std::string> rowNames; // the table
    int edits = 0;
    int badRows = 0; // edits at rows the table does not have
    std::vector<int> scrolledTo;
    int reloads = 0;
    SheetKind sheet = SheetKind::None;
    bool connectSheetDirty = false;
    int endedSheets = 0;
    std::vector<std::string> calls;
    bool isKey = false;
    bool isMain = false;
    int toolbarUpdates = 0;
    std::string securityIcon; // protocol, authentication and protection
    std::vector<ConnectSheet> connectSheets;
    bool cancelConnectSheets = false;
    // The connect sheets wait: the last one's continuation is kept for the test to answer.
    bool holdConnectSheets = false;
    ConnectContinuation heldConnectSheet;
    std::string title;

private:
    void Answer(const ItemAccessSpecConstPtr& spec, const ConnectContinuation& continuation) {
        if (holdConnectSheets) {
            heldConnectSheet = continuation;
            return;
        }
        if (continuation)
            continuation(cancelConnectSheets || !spec ? ItemAccessSpecPtr()
                                                      : boost::const_pointer_cast<ItemAccessSpec>(spec));
    }
    void InsertRow(int row) {
        ++edits;
        CodedFFname entry;
        if (row < 0 || row > int(rowNames.size()) || !Tw() || !Tw()->location.file_list ||
            !Tw()->location.file_list->Get(row + 1, &entry)) {
            ++badRows;
            return;
        }
        rowNames.insert(rowNames.begin() + row, entry.name);
        std::set<int> moved;
        for (int r : selected)
            moved.insert(r >= row ? r + 1 : r);
        selected = moved;
    }
};

// A record of the table with a headless controller and a listing of the entries, as a connected
// window shows it: user u with password s3cret at ftp.example.org, a Unix server, listing
// /home/u/pub sorted by name, idle. CloseHeadlessTransferWindow frees what it made.
inline void CloseHeadlessTransferWindow(TransferWindow* w) {
    delete w->mAnnex;
    delete w->location.file_list;
    w->mAnnex = nullptr;
    w->location.file_list = nullptr;
    ResetTransferWindow(w);
}

inline TransferWindow* OpenHeadlessTransferWindow(int index, const std::vector<CodedFFname>& entries) {
    if (!GetTransferWindowTable())
        AllocateTransferWindows();
    TransferWindow* w = GetTransferWindowTable() + index;
    CloseHeadlessTransferWindow(w);
    auto controller = std::make_unique<HeadlessTransferWindowController>();
    controller->SetTw(w);
    controller->SetTwSerial(w->serial);
    HeadlessTransferWindowController& headless = *controller;
    w->mAnnex = new TransferWindowAnnex(std::move(controller));
    w->in_use = 1;
    w->location.file_list = new CodedFFnameList;
    w->location.file_list->Sort(1);
    for (const CodedFFname& entry : entries)
        w->location.file_list->InsertSorted(entry);
    std::strcpy(w->connection.hostname, "ftp.example.org");
    std::strcpy(w->connection.user, "u");
    std::strcpy(w->connection.password, "s3cret");
    w->connection.server_type = ServerType::Unix;
    std::strcpy(w->location.home_dir, "/home/u");
    std::strcpy(w->location.work_dir, "/home/u/pub");
    std::strcpy(w->location.list_dir, "/home/u/pub");
    w->location.work_dir_valid = 1;
    w->location.file_list_valid = 1;
    w->quarn_state = IDLE;
    headless.ReloadCodedNames();
    headless.reloads = 0;
    return w;
}

// The windows the engine opens for itself from now on get headless controllers, until the factory
// is set again (an empty one restores the default).
inline void UseHeadlessControllersForNewWindows() {
    SetTransferWindowControllerFactory([] {
        NewTransferWindowController made;
        made.controller = std::make_unique<HeadlessTransferWindowController>();
        return made;
    });
}
