// The listing-line parser: turns one line of an FTP folder listing (LIST, or the second line of an
// MLST or STAT reply about one item) into a CodedFFname. The forms: EPLF, MLST facts, Unix long
// listings (with NetWare, octal modes and the date forms of every locale), DOS and Windows NT, the
// lines of other servers that answer LIST (OS/2, VxWorks, HP NonStop, AS/400 object lists), VMS
// (with header and continuation lines), VM/CMS, and plain names; the server type (ServerType)
// chooses the rules, and ListingForms.h holds the forms as rows. A line that fits no form is
// never an error: its whole text becomes the name, except a long-listing line with a Unix mode,
// whose name must be told from its other fields (parse_listing_date).
//
// Every entry handed up is one path component: the entries "." and ".." are dropped, and names
// that hold a CR or LF, or a path separator ("/"; also "\" and a drive prefix "C:" on DOS and
// Windows NT servers), are refused with a transcript line. A dropped
// or refused entry comes back with an empty name, which the caller skips. The single-item reply
// (mlst_reply) names the path it was asked about, so "/" is allowed there.
//
// Main thread only (the preferences, the transcript and the string tables).
#pragma once

#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/StringTable.h"

// One per FTP connection object: what the parser asks of the engine and what it keeps between
// the lines of a listing.
struct ListingContext {
    ListingContext();

    boost::function<ServerType()> get_server_type;
    boost::function<void(ServerType)> set_server_type;
    // The server type is not ServerType::Unclassified.
    boost::function<bool()> server_type_known;
    // Whether the server type is still to be guessed from the first PWD reply.
    boost::function<void(bool)> set_type_from_pwd;
    // Lines of this connection recognised as Unix-mode, DOS or link lines.
    SInt32 unix_lines;
    // Lines of Unix-like servers that were not.
    SInt32 other_lines;
    // Where owner and group names are interned: ListingNamesStringTable.
    StringTable* string_table;
    // The previous VMS line held only a name, which the next line continues.
    bool vms_name_pending;
    std::string vms_pending_name;
};

// When a connection opens: the counts and the pending VMS name cleared.
void reset(ListingContext& context);
// The server called Unix-like sends no long listings after all: no Unix line and more than five
// others.
bool listing_is_not_unix(const ListingContext& context);

// On entry record->name holds the raw line (line ends around it are ignored); on return the
// record describes the item, or its name is empty when the line names none (a blank line, a
// header, a total, ".", "..", a refused name). encoding: the listing's (the PreferredEncoding
// preference); lowercase_vms: LowerCaseVMSNames; strip_vms_version: not ShowVMSVersionNumbers;
// mlst: the line is MLST facts; mlst_reply: the line comes from the single-item query. Reads the
// preference IgnoreLeadingFilenameSpace.
void parse_listing_line(ListingContext* context, CodedFFname* record, bool detailed, bool first_line,
                        UInt32 encoding, bool lowercase_vms, bool strip_vms_version, bool mlst,
                        bool mlst_reply);

// The details of a Unix long-listing line: permissions, size, owner, group and date (into
// record->ldate); the name is moved to the start of line. The date is one of the forms of
// ListingForms.h ("Jun  7 21:22", "16. Dez 08:15", "2005-06-07 21:22", "12月16日 08:15", ...), and
// counts only right after the size; the name is all that follows it and one blank. Without a date
// it knows, the name is the one word after the size, or of two the second; a line with more, or
// without a size or a name, is refused (a transcript line) and line is left empty: a name with a
// date in it would name an item that is not there. The size is the whole size field: its digits
// may stand in groups ("12,345") or be glued to a group name that fills its column; a size in
// units ("33.5k", as "ls -h" writes) gives -1, unknown. Of the fields before the size, the last
// two are owner and group; of two, a number first is a link count and the group is missing.
void parse_listing_date(std::string& line, ServerType server_type, UInt32 encoding, StringTable& string_table,
                        SInt64* size, CodedFFname* record, UInt32* permissions, SInt32* owner, SInt32* group);

// Whether the line begins with a Unix mode ("drwxr-xr-x") or a NetWare one ("d [RWCEAFMS]").
bool looks_like_unix_mode(const std::string& line);

// Puts one listing line into record->name for parse_listing_line. A line holding a NUL byte, or
// longer than a name field holds, is refused (a transcript line, false), so that no entry gets a
// name cut short.
bool load_listing_line(CodedFFname* record, const std::string& line);

// Cuts listing bytes into lines as they arrive: LF, CR or CR LF end a line and empty lines are
// skipped. The bytes after the last line end wait for more; Finish hands them over as the last
// line, so a listing that ends without a line end keeps its last entry. A line longer than
// max_line bytes is kept in its cut form: its first max_line bytes.
class ListingLineSplitter {
public:
    explicit ListingLineSplitter(size_t max_line = size_t(-1)) : mMaxLine(max_line) {}
    // The lines that the bytes complete.
    std::vector<std::string> Add(const char* bytes, size_t count);
    // At the end of the data: the unfinished last line, if there is one.
    boost::optional<std::string> Finish();

private:
    std::string mPartial;
    size_t mMaxLine;
    bool mAfterCR = false; // an LF right after it ends nothing more
};

// A whole listing, as it arrives on a data connection, parsed line by line as the FTP engine
// does (the first line marked as such): the entries that have names.
std::vector<CodedFFname> parse_listing(ListingContext* context, const std::string& text, bool detailed,
                                       UInt32 encoding, bool lowercase_vms, bool strip_vms_version);
