#include "Application/Documents/MirrorDocumentWriter.h"

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Platform/Forks.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/TextEncoding.h"

namespace {

// A location's URL text, with or without its password, never in brackets.
std::string URLText(const ItemAccessSpec& location, bool withPassword) {
    const RemoteItemSpecPtr item = location.GetLocation();
    if (withPassword)
        return item->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                            RemoteItemSpec::kNoBrackets);
    return item->WithoutPassword()->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                                           RemoteItemSpec::kNoBrackets);
}

// "URL" and its "ENCRYPT" line, each with the suffix.
std::string LocationLines(const char* suffix, const ItemAccessSpec& location, bool withPassword) {
    std::string lines = std::string("URL") + suffix + " " + URLText(location, withPassword) + "\r";
    const RemoteItemSpecPtr item = location.GetLocation();
    const IProtocol& protocol = item->GetProtocol();
    const SecurityOptionsPtr security = item->GetSecurityOptions();
    // ssh protects an SFTP connection by itself: the line is FTP's only.
    if ((&protocol == &IProtocol::FTP || &protocol == &IProtocol::FTPS) &&
        security->GetAuthType() != SecurityOptions::auth_Plain &&
        security->GetProtectionLevel() != SecurityOptions::prot_Clear)
        lines += std::string("ENCRYPT") + suffix + "\r";
    return lines;
}

std::string DocumentLines(const MirrorSetup& setup, bool noPrompt, bool withPasswords) {
    QUARN_ASSERT(setup.IsComplete());
    std::string text;
    if (setup.leftFolder) {
        text += LocationLines("", *setup.right, withPasswords);
        text += "PATH " + hfs_path_for_posix_path(setup.leftFolder->GetPath()) + "\r";
    } else {
        text += LocationLines("", *setup.left, withPasswords);
        text += LocationLines("2", *setup.right, withPasswords);
    }
    text += setup.leftToRight ? "UPLOAD\r" : "DOWNLOAD\r";
    if (setup.deleteStrays)
        text += "DELETESTRAYS\r";
    if (noPrompt)
        text += "NOPROMPT\r";
    return text;
}

} // namespace

std::string mirror_document_text(const MirrorSetup& setup, bool noPrompt) {
    const std::string text = DocumentLines(setup, noPrompt, false);
    return noPrompt ? sign_mirror_document(text) : text;
}

void write_mirror_document(const std::string& path, const MirrorSetup& setup, bool noPrompt) {
    // The text first: a keyring that cannot sign leaves an existing document as it was.
    const std::string text = mirror_document_text(setup, noPrompt);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        ThrowOSError(OSError(paramErr));
    const Utilities::FileRef folder(slash == 0 ? std::string("/") : path.substr(0, slash), true);
    Utilities::FileRef file = folder.Create(path.substr(slash + 1));
    file.SetTypeAndCreator(kMirrorDocumentCreator, kMirrorDocumentType);
    Utilities::OpenFork fork(file, fsRdWrPerm, false);
    fork.SetSize(0);
    fork.Write(text);
}

MirrorDocument mirror_document_for_setup(const MirrorSetup& setup) {
    if (!setup.IsComplete())
        ThrowOSError(OSError(paramErr));
    MirrorDocument document;
    if (const OSStatus status = read_mirror_document(DocumentLines(setup, false, true), &document))
        ThrowOSError(OSError(status));
    if (!document.IsComplete())
        ThrowOSError(OSError(paramErr));
    return document;
}
