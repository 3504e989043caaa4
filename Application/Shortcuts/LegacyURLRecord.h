// The legacy 'curl' record (CurlRecord.h) as a shortcut: its byte order, the list of records that the
// legacy preferences file keeps in its flattened 'URL2' form, the bridges between records and
// shortcuts, and the writer of the legacy plain-text URL list, which the bookmark reader of
// LegacyShortcutLists.h reads back.
//
// The 'URL2' form: the big-endian tag 'URL2', then the records back to back, each exactly
// CurlRecordLength bytes long with its header big-endian; no padding and no count.
//
// A record's URL is never cut: an address whose URL does not fit the string area is refused, and
// a name gives way to the URL it is stored with.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/CurlRecord.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/HandleList.h"
#include "Utilities/Pointers.h"
#include "Utilities/TextEncoding.h"

constexpr ResType kURLListTag = MakeFourCharCode("URL2");
// The whole record: the most a record may take, on the pasteboard too.
constexpr size_t kCurlRecordCapacity = sizeof(curl);

// Reverses the byte order of date, size, retries and kind in place; method, protect and the
// strings stay. Its own inverse.
void SwapCurlHeader(curl& record);

// Puts the URL into the record and the name after it, the name cut (never inside a UTF-8
// character) to what the URL and the note leave. False, with the record as it was, when the URL
// does not fit even with an empty name.
bool SetCurlNameAndURL(curl& record, const std::string& name, const std::string& url);

// A list of records numbered from 1, in the order they were added or loaded; never sorted.
class CodedURLList {
public:
    CodedURLList();
    CodedURLList(const CodedURLList&) = delete;
    CodedURLList& operator=(const CodedURLList&) = delete;

    SInt32 Count() const { return mList.GetCount(); }
    // Copies record index into record (the rest of it zero): false when the index is outside 1 to
    // Count (a stored record always fits).
    bool GetItem(SInt32 index, curl& record) const;
    // After the last record; OSError memFullErr when the list cannot grow.
    void Append(const curl& record);

    // Replaces the contents by the records of a 'URL2' handle (tag and records as above): 0, or
    // paramErr (-50) with an empty list for a handle of another tag or whose records do not end
    // exactly at its end, or the Memory Manager's status. Every record whose URL parses as UTF-8
    // stays as it is; one that parses in the preferred encoding (PreferredEncoding) gets its URL
    // written again in UTF-8 (the name giving way if the longer URL needs its room); the others,
    // and those whose URL no longer fits, are removed.
    OSErr LoadURL2(Handle handle);

private:
    HandleList mList;
};

// A new shortcut named after the record (its name read as UTF-8, else Mac OS Roman), with the
// record's address and retry count and a new ID. Throws RemoteItemSpec::URLParseError when the
// URL does not parse.
Utilities::required_ptr<Shortcut> ShortcutForCurl(const curl& record);
// The record of the shortcut's access spec and name; the password only when asked. Throws
// std::runtime_error when the URL does not fit the record.
curl CurlFromShortcut(const ShortcutConstPtr& shortcut, RemoteItemSpec::EIncludePassword includePassword);
// The shortcut of the pasteboard's shortcut data: one record in host byte order, at most
// kCurlRecordCapacity bytes, shorter data read as if padded with zero bytes. Empty for longer
// data, which is no record; URLParseError as ShortcutForCurl.
ShortcutPtr ShortcutForPasteboardData(const std::string& data);
// The listing record of the shortcut's access spec; with urlAsName its name field holds the URL.
CodedFFname CodedFFnameForShortcut(const ShortcutConstPtr& shortcut, bool urlAsName);

namespace Deprecated {

// Writes the legacy plain-text URL list into the handle and sizes the handle to it exactly. One
// entry per shortcut, in order, entries after the first starting with a CR; no line end after the
// last. An entry: with modeWords "DIR " (a folder), "QRN " (not a file), "TXT " (a file or an item
// of unknown kind whose name's type transfers as text) or "GET "; then the URL without the
// password, in the encoding, bracketed as asked; then, with authLines, for an FTP or FTPS URL of a
// shortcut using Kerberos 4 or GSSAPI, "\rAUTH ", "KRB4 " or "GSSAPI " and "CLEAR", "INTEGRITY",
// "ENCRYPTION" or "BOTH". With preferWebURLs the web address that a web mapping gives
// (WebViewMappingsController) replaces the server URL, and no AUTH line follows it.
//
// The handle grows by 16368 bytes beyond the need when an entry does not fit. OSError when it
// cannot be resized; Utilities::TextEncodingError when a URL does not convert to the encoding.
void ShortcutsToURLBuffer(const std::vector<ShortcutPtr>& shortcuts, bool modeWords,
                          RemoteItemSpec::EIncludeBrackets brackets, Utilities::TextEncoding encoding,
                          bool authLines, bool preferWebURLs, Handle handle);

} // namespace Deprecated

// The shortcut's plain-text pasteboard form: its line of the URL list, without mode words,
// brackets, AUTH line or password, always UTF-8, as the pasteboard type is declared; with
// preferWebURL the mapped web address when there is one.
std::string ShortcutPlainText(const ShortcutPtr& shortcut, bool preferWebURL);

// An AUTH line after a URL line of a command file (CommandFiles.h): when the line begins
// "AUTH " and then "GSSAPI ", "KRB4 " or "TLS ", the record's method becomes 1, 2 or 4, and its
// protect flag 1 unless the five bytes after that word are "CLEAR", which keep the flag the URL
// gave. Any other line leaves the record as it was.
void ParseCurlAuthLine(const std::string& line, curl& record);
