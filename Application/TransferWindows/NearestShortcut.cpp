#include "Application/TransferWindows/NearestShortcut.h"

#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Utilities/Preferences.h"

namespace {

DefaultShortcutsSource& Source() {
    static DefaultShortcutsSource source;
    return source;
}

bool SameAccount(const RemoteItemSpec& a, const RemoteItemSpec& b) {
    return a.GetHost() == b.GetHost() && a.GetUser() == b.GetUser() && a.GetPort() == b.GetPort() &&
           a.GetProtocol() == b.GetProtocol() && *a.GetSecurityOptions() == *b.GetSecurityOptions();
}

} // namespace

void SetDefaultShortcutsSource(const DefaultShortcutsSource& source) {
    Source() = source;
}

ShortcutCollectionPtr GetDefaultShortcuts() {
    return Source() ? Source()() : ShortcutCollectionPtr();
}

ShortcutPtr GetDefaultShortcut() {
    const ShortcutCollectionPtr shortcuts = GetDefaultShortcuts();
    if (!shortcuts)
        return ShortcutPtr();
    const std::string wanted = DefaultShortcut.Get();
    for (const ShortcutPtr& shortcut : shortcuts->Shortcuts())
        if (shortcut->ID() == wanted)
            return shortcut;
    for (const ShortcutPtr& shortcut : shortcuts->Shortcuts())
        if (shortcut->Name() == wanted)
            return shortcut;
    return ShortcutPtr();
}

void SetDefaultShortcut(const ShortcutPtr& shortcut) {
    DefaultShortcut.Set(shortcut ? shortcut->ID() : std::string());
}

ShortcutPtr NearestShortcut(TransferWindow* w, const ShortcutCollectionPtr& shortcuts,
                            const boost::shared_ptr<const RemoteItemSpec>& location, bool* exact) {
    if (!TransferWindowShowNearestShortcut.Get() || !shortcuts || !location)
        return ShortcutPtr();
    ShortcutPtr best;
    RemoteItemSpecPtr bestFolder;
    for (const ShortcutPtr& shortcut : shortcuts->Shortcuts()) {
        const RemoteItemSpecPtr target = shortcut->AccessSpec()->GetLocation();
        if (!SameAccount(*target, *location))
            continue;
        const RemoteItemSpecPtr folder =
            Deprecated::ItemAccessSpecForTransferWindowPath(w, target->GetPath(),
                                                            RemoteItemSpec::kIncludePassword, true, true)
                ->GetLocation();
        const bool here = *folder == *location;
        if (!here && !folder->IsAncestorOf(location))
            continue;
        if (!best || bestFolder->IsAncestorOf(folder)) {
            best = shortcut;
            bestFolder = folder;
            if (here && exact)
                *exact = true;
        }
    }
    return best;
}
