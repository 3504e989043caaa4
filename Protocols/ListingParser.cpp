#include "Protocols/ListingParser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Platform/UTF8.h"
#include "Protocols/ListingForms.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/TextConversions.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// The byte at i, or NUL past the end: the forms below look ahead freely.
char At(const std::string& s, size_t i) {
    return i < s.size() ? s[i] : '\0';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Whether c is one of the characters (never NUL).
bool OneOf(char c, const char* characters) {
    return c != '\0' && std::strchr(characters, c) != nullptr;
}
bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The decimal digits at pos (none: 0), pos left after them; a number beyond the range stays at
// the largest value.
SInt64 ReadDigits(const std::string& s, size_t& pos) {
    SInt64 value = 0;
    for (; IsDigit(At(s, pos)); ++pos) {
        const int digit = s[pos] - '0';
        value = value > (std::numeric_limits<SInt64>::max() - digit) / 10 ? std::numeric_limits<SInt64>::max()
                                                                          : value * 10 + digit;
    }
    return value;
}
// Whether count digits stand at pos.
bool DigitsAt(const std::string& s, size_t pos, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!IsDigit(At(s, pos + i)))
            return false;
    return true;
}

// A number at pos whose digits may be grouped by thousands separators ("12,345", "12.345",
// "1'234'567"), pos left after it.
SInt64 ReadGroupedDigits(const std::string& s, size_t& pos) {
    const size_t start = pos;
    SInt64 value = ReadDigits(s, pos);
    if (pos - start > 3)
        return value;
    while (OneOf(At(s, pos), ",.'") && DigitsAt(s, pos + 1, 3) && !IsDigit(At(s, pos + 4))) {
        ++pos;
        const SInt64 group = ReadDigits(s, pos);
        value = value > (std::numeric_limits<SInt64>::max() - group) / 1000
                    ? std::numeric_limits<SInt64>::max()
                    : value * 1000 + group;
    }
    return value;
}
// The next number at or after pos, skipping what is not a digit.
SInt64 NextNumber(const std::string& s, size_t& pos) {
    while (pos < s.size() && !IsDigit(s[pos]))
        ++pos;
    return ReadDigits(s, pos);
}
size_t SkipBlanks(const std::string& s, size_t pos) {
    while (IsBlank(At(s, pos)))
        ++pos;
    return pos;
}
size_t SkipWord(const std::string& s, size_t pos) {
    while (pos < s.size() && !IsBlank(s[pos]))
        ++pos;
    return pos;
}
// Skips count fields, each white space then a word.
size_t SkipFields(const std::string& s, size_t pos, int count) {
    for (int i = 0; i < count; ++i)
        pos = SkipWord(s, SkipBlanks(s, pos));
    return pos;
}

// 1 to 12 for the English month abbreviation at pos (any case), 0 for none.
int MonthAt(const std::string& s, size_t pos) {
    if (pos + 3 > s.size())
        return 0;
    for (int month = 0; month < 12; ++month)
        if (compare_nocase_n(s.c_str() + pos, kMonths + 3 * month, 3) == 0)
            return month + 1;
    return 0;
}

// Whether the text is printable ASCII in an encoding that writes ASCII as itself, so that it needs
// no conversion: most words of most listings, spared the converter's cost.
bool ReadsAsItself(const std::string& text, UInt32 encoding) {
    if (encoding != 0x08000100 && encoding != 0 && encoding != 0x0600 && encoding != 0x0201 &&
        encoding != 0x0500)
        return false;
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

SInt32 Intern(StringTable& table, const std::string& word, UInt32 encoding) {
    if (word.empty())
        return 0;
    return SInt32(
        string_table_intern(table, (ReadsAsItself(word, encoding)
                                        ? word
                                        : TranscodeFromEncoding(word, Utilities::TextEncoding(encoding)))
                                       .c_str()));
}

// The name as the transcript may show it: control bytes written as \xNN.
std::string Printable(const std::string& name) {
    std::string shown;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

void RefuseName(const std::string& name, const char* reason) {
    tprintf("Listing entry \"%s\" skipped: %s\n", Printable(DisplayedRemoteName(name)).c_str(), reason);
}

// Why the name cannot stand as one path component on this server; null when it can.
const char* PathProblem(const std::string& name, ServerType serverType, bool pathAllowed) {
    if (name.find_first_of("\r\n") != std::string::npos)
        return "the name holds a line end";
    if (pathAllowed)
        return nullptr;
    if (name.find('/') != std::string::npos)
        return "the name holds a path separator";
    if ((serverType == ServerType::WFTPD || serverType == ServerType::WindowsNT) &&
        (name.find('\\') != std::string::npos || (IsASCIILetter(At(name, 0)) && At(name, 1) == ':')))
        return "the name holds a path separator";
    return nullptr;
}

bool IsFactCharacter(char c) {
    return IsASCIILetter(c) || IsDigit(c) || OneOf(c, "\",.:!@#$%^&()-_+?/'");
}

// From pos: one or more facts "name=value;" of fact characters, ended by a space.
bool IsFactList(const std::string& line, size_t pos) {
    bool any = false;
    while (true) {
        const size_t nameStart = pos;
        while (IsFactCharacter(At(line, pos)) && line[pos] != '=')
            ++pos;
        if (pos == nameStart || At(line, pos) != '=')
            return any && pos == nameStart && At(line, pos) == ' ';
        ++pos;
        while (IsFactCharacter(At(line, pos)) && line[pos] != ';')
            ++pos;
        if (At(line, pos) != ';')
            return false;
        ++pos;
        any = true;
    }
}

bool FactIs(const std::string& fact, const char* name) {
    return compare_nocase_n(fact.c_str(), name, fact.size()) == 0;
}

// MLST facts from the second character. The name is the rest of the line after the space that
// ends them, none after a fact without "=", or the whole line when the facts run to its end.
void ParseFacts(std::string& line, CodedFFname* record) {
    size_t pos = 1;
    while (pos < line.size()) {
        if (line[pos] == ' ') {
            line.erase(0, pos + 1);
            return;
        }
        const size_t equals = line.find('=', pos);
        if (equals == std::string::npos) {
            line.clear();
            return;
        }
        const std::string fact = line.substr(pos, equals - pos);
        size_t end = line.find(';', equals + 1);
        const std::string value = line.substr(equals + 1, end == std::string::npos ? end : end - equals - 1);
        if (FactIs(fact, "type")) {
            if (compare_nocase(value.c_str(), "dir") == 0)
                record->code = kCodedFolder;
            else if (compare_nocase(value.c_str(), "file") == 0)
                record->code = kCodedFile;
        } else if (FactIs(fact, "size")) {
            size_t at = 0;
            if (!value.empty())
                record->size = ReadDigits(value, at);
        } else if (FactIs(fact, "modify")) {
            if (value.size() >= 12)
                record->ldate = parse_ftp_timestamp(value.substr(0, 14).c_str());
        } else if (FactIs(fact, "UNIX.mode")) {
            if (value.size() >= 4 && value[0] == '0' && value[1] >= '0' && value[1] <= '7' &&
                value[2] >= '0' && value[2] <= '7' && value[3] >= '0' && value[3] <= '7')
                record->permissions =
                    UInt32((value[1] - '0') * 64 + (value[2] - '0') * 8 + (value[3] - '0')) |
                    kPermissionsKnown;
        }
        if (end == std::string::npos)
            return;
        pos = end + 1;
    }
}

// EPLF facts up to the TAB; true when the TAB gave the name.
bool ParseEPLF(std::string& line, CodedFFname* record) {
    size_t start = 1;
    for (size_t pos = 1; pos < line.size(); ++pos) {
        if (line[pos] == '\t') {
            line.erase(0, pos + 1);
            return true;
        }
        if (line[pos] != ',')
            continue;
        const std::string fact = line.substr(start, pos - start);
        start = pos + 1;
        size_t at = 1;
        if (fact == "/") {
            record->code = kCodedFolder;
        } else if (fact == "r") {
            record->code = kCodedFile;
        } else if (fact.size() > 1 && fact[0] == 's' && IsDigit(fact[1])) {
            record->size = ReadDigits(fact, at);
        } else if (fact.size() > 1 && fact[0] == 'm' && IsDigit(fact[1])) {
            const SInt64 unixTime = ReadDigits(fact, at);
            if (unixTime <= std::numeric_limits<SInt64>::max() - kMacSecondsOfUnixEpoch)
                record->ldate = unixTime + kMacSecondsOfUnixEpoch;
        } else if (fact.size() == 5 && fact[0] == 'u' && fact[1] == 'p' && IsDigit(fact[2]) &&
                   IsDigit(fact[3]) && IsDigit(fact[4])) {
            const int v = std::atoi(fact.c_str() + 2);
            if (v % 10 <= 7 && v % 100 <= 79 && v <= 777)
                record->permissions = UInt32((v / 100) * 64 + (v / 10 % 10) * 8 + v % 10) | kPermissionsKnown;
        }
    }
    return false;
}

// The DOS and Windows NT form "01-02-03  04:05PM <DIR> name", also with the year first
// ("2003-01-02  16:05") and the size in groups ("12,345"); false when the line is not one.
bool ParseDOSLine(std::string& line, CodedFFname* record) {
    // Numbers of the widths given, each after a "-" but the first.
    auto dashed = [&](std::initializer_list<size_t> widths) {
        size_t pos = 0;
        for (const size_t width : widths) {
            if ((pos > 0 && At(line, pos++) != '-') || !DigitsAt(line, pos, width))
                return false;
            pos += width;
        }
        return true;
    };
    const bool yearFirst = dashed({4, 2, 2});
    if (!yearFirst && !dashed({2, 2, 2}))
        return false;
    size_t pos = yearFirst || DigitsAt(line, 8, 2) ? 10 : 8;
    if (!IsBlank(At(line, pos)))
        return false;
    pos = SkipBlanks(line, pos);
    const size_t time = pos;
    if (!DigitsAt(line, time, 2) || At(line, time + 2) != ':' || !DigitsAt(line, time + 3, 2))
        return false;
    const char half = At(line, time + 5), m = At(line, time + 6);
    if (!(half == 'A' || half == 'P' || IsBlank(half)) || !(m == 'M' || IsBlank(m)))
        return false;
    pos = SkipBlanks(line, time + 7);
    if (At(line, pos) != '<' && !IsDigit(At(line, pos)))
        return false;

    size_t at = 0;
    SInt64 year = yearFirst ? ReadDigits(line, at) : 0;
    if (yearFirst)
        ++at;
    const SInt64 month = ReadDigits(line, at);
    ++at;
    const SInt64 day = ReadDigits(line, at);
    ++at;
    if (!yearFirst)
        year = FullYear(ReadDigits(line, at));
    at = time;
    SInt64 hour = ReadDigits(line, at);
    ++at;
    const SInt64 minute = ReadDigits(line, at);
    if (half == 'P' && hour <= 11)
        hour += 12;
    else if (half == 'A' && hour == 12)
        hour = 0;
    record->ldate = ListingDate(year, month, day, hour, minute, 0);
    if (line.compare(pos, 5, "<DIR>") == 0) {
        record->code = kCodedFolder;
        record->size = -1;
        pos += 5;
    } else {
        record->code = kCodedFile;
        record->size = ReadGroupedDigits(line, pos);
    }
    line.erase(0, SkipBlanks(line, pos));
    return true;
}

// The VMS date "2-MAR-2001 10:11:12" around the first "-" after the name, and the owner word
// that follows it.
void ParseVMSDetails(ListingContext* context, const std::string& line, size_t dash, UInt32 encoding,
                     CodedFFname* record) {
    size_t dayStart = dash;
    while (dayStart > 0 && IsDigit(line[dayStart - 1]))
        --dayStart;
    size_t at = dayStart;
    const SInt64 day = ReadDigits(line, at);
    const int month = MonthAt(line, dash + 1);
    at = dash + 4;
    if (At(line, at) == '-')
        ++at;
    const SInt64 year = ReadDigits(line, at);
    at = SkipBlanks(line, at);
    const size_t hourStart = at;
    const SInt64 hour = ReadDigits(line, at);
    SInt64 minute = 0, second = 0;
    if (At(line, at) == ':') {
        ++at;
        minute = ReadDigits(line, at);
        if (At(line, at) == ':') {
            ++at;
            second = ReadDigits(line, at);
        }
    }
    // Hundredths of a second, when given, belong to the time; without a time the owner follows.
    if (at != hourStart)
        at = SkipWord(line, at);
    const SInt64 date = ListingDate(year, month, day, hour, minute, second);
    if (date == 0)
        return;
    record->ldate = date;
    const size_t ownerStart = SkipBlanks(line, at);
    const std::string owner = line.substr(ownerStart, SkipWord(line, ownerStart) - ownerStart);
    record->ownerindex = Intern(*context->string_table, owner, encoding);
}

// The details of a Unix-mode line into the record, the name left in line; folders have no size.
void ReadUnixDetails(ListingContext* context, std::string& line, CodedFFname* record, ServerType serverType,
                     UInt32 encoding) {
    SInt64 size = -1;
    UInt32 permissions = 0;
    SInt32 owner = 0, group = 0;
    parse_listing_date(line, serverType, encoding, *context->string_table, &size, record, &permissions,
                       &owner, &group);
    record->size = record->code == kCodedFolder ? -1 : size;
    record->permissions = permissions;
    record->ownerindex = owner;
    record->groupindex = group;
}

void ParseVMSLine(ListingContext* context, std::string& line, CodedFFname* record, bool detailed,
                  bool first_line, UInt32 encoding, bool lowercase_vms, bool strip_vms_version) {
    if (detailed && looks_like_unix_mode(line)) {
        record->code = (line[0] == 'd' || line[0] == 'D') ? kCodedFolder : kCodedFile;
        ReadUnixDetails(context, line, record, ServerType::VMS, encoding);
        return;
    }
    // A name too long for its column stands alone, and its details follow on the next line,
    // indented or not; a line that begins with a name and version of its own is an entry itself.
    const size_t firstWordEnd = SkipWord(line, 0);
    if (context->vms_name_pending &&
        (IsBlank(At(line, 0)) || line.find(';') == std::string::npos || line.find(';') >= firstWordEnd)) {
        line = context->vms_pending_name + (IsBlank(At(line, 0)) ? "" : " ") + line;
        if (line.size() > kCodedNameMaxLength)
            line.resize(kCodedNameMaxLength);
    }
    context->vms_name_pending = false;
    if (detailed && first_line) {
        const std::string header = StartsWith(line, "Directory ") ? line.substr(10) : line;
        if (!header.empty() && header.find_first_of(" \t") == std::string::npos && header.back() == ']') {
            line.clear();
            return;
        }
    }
    if (detailed) {
        if (StartsWith(line, "Total of ")) {
            line.clear();
            return;
        }
        const size_t nameEnd = line.find_first_of(" \t");
        if (nameEnd == std::string::npos) {
            context->vms_pending_name = line;
            context->vms_name_pending = true;
            line.clear();
        } else {
            const size_t dash = line.find('-', nameEnd);
            if (dash == std::string::npos) {
                context->vms_pending_name = line.substr(0, nameEnd);
                context->vms_name_pending = true;
                line.clear();
            } else {
                ParseVMSDetails(context, line, dash, encoding, record);
                line.resize(nameEnd);
            }
        }
    }
    // The version: ";" and digits at the end.
    size_t versionStart = line.size();
    while (versionStart > 0 && IsDigit(line[versionStart - 1]))
        --versionStart;
    const bool hasVersion = versionStart < line.size() && versionStart > 0 && line[versionStart - 1] == ';';
    const std::string bare = hasVersion ? line.substr(0, versionStart - 1) : line;
    if (bare.size() > 4 && compare_nocase(bare.c_str() + bare.size() - 4, ".DIR") == 0) {
        line = "[." + bare.substr(0, bare.size() - 4) + "]";
        record->code = kCodedFolder;
    } else {
        record->code = kCodedFile;
        if (strip_vms_version)
            line = bare;
    }
    if (lowercase_vms)
        for (char& c : line)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
}

void ParseVMCMSLine(std::string& line, CodedFFname* record) {
    // File name and file type become one name joined by a dot.
    const size_t blank = std::min(line.find_first_of(" \t"), line.size());
    const size_t typeStart = SkipBlanks(line, blank);
    const size_t typeEnd = SkipWord(line, typeStart);
    std::string name = line.substr(0, blank) + "." + line.substr(typeStart, typeEnd - typeStart);
    size_t at = typeEnd;
    if (name.size() >= 5 && name.compare(name.size() - 4, 4, ".DIR") == 0) {
        name.resize(name.size() - 4);
        record->code = kCodedFolder;
    } else {
        const SInt64 recordLength = NextNumber(line, at);
        const SInt64 records = NextNumber(line, at);
        record->size = recordLength != 0 && records > std::numeric_limits<SInt64>::max() / recordLength
                           ? std::numeric_limits<SInt64>::max()
                           : recordLength * records;
        NextNumber(line, at); // blocks
    }
    const SInt64 a = NextNumber(line, at), b = NextNumber(line, at), c = NextNumber(line, at);
    SInt64 year = c, month = a, day = b;
    if (!(a >= 1 && a <= 12 && b >= 1 && b <= 31)) {
        year = a;
        month = b;
        day = c;
    }
    if (year < 100)
        year += 1900;
    if (year < 1960)
        year += 100;
    const SInt64 hour = NextNumber(line, at), minute = NextNumber(line, at), second = NextNumber(line, at);
    record->ldate = ListingDate(year, month, day, hour, minute, second);
    line = name;
}

// The word that ends at end (exclusive) after white space is skipped backwards, not reaching
// below floor; end is left at its start.
std::string WordBefore(const std::string& line, size_t& end, size_t floor) {
    while (end > floor && IsBlank(line[end - 1]))
        --end;
    const size_t wordEnd = end;
    while (end > floor && !IsBlank(line[end - 1]))
        --end;
    return line.substr(end, wordEnd - end);
}

// The size field of a long listing: a number of bytes, -1 when it gives no exact one; found is
// false when there is none.
struct SizeWord {
    bool found = false;
    size_t start = 0, end = 0;
    SInt64 value = 0;
};

// The size field that ends before the white space before pos, not reaching below floor; none
// when the word there is not a size or pos does not begin a word.
SizeWord SizeWordBefore(const std::string& line, size_t pos, size_t floor) {
    if (pos <= floor || pos > line.size() || (pos < line.size() && !IsBlank(line[pos - 1])))
        return {};
    size_t start = pos;
    const std::string word = WordBefore(line, start, floor);
    size_t at = 0;
    const SInt64 bytes = ReadGroupedDigits(word, at);
    if (at == 0)
        return {};
    if (at == word.size())
        return SizeWord{true, start, start + word.size(), bytes};
    // A size in units, as "ls -h" writes it ("33.5k", "1.2M", "4KiB"), is no count of bytes: taken
    // for one, it would pass for the file's real size where sizes are compared.
    if (OneOf(At(word, at), ".,") && IsDigit(At(word, at + 1))) {
        ++at;
        ReadDigits(word, at);
    }
    if (!OneOf(At(word, at), "KMGTPEkmgtpe"))
        return {};
    const std::string suffix = word.substr(at + 1);
    if (!suffix.empty() && suffix != "B" && suffix != "iB")
        return {};
    return SizeWord{true, start, start + word.size(), -1};
}

// A size glued to a group name that fills its column ("staff1234567"): the digits at the word's
// end, where the word stands in the group's place (after the link count and the owner, or the
// owner alone).
SizeWord GluedSizeBefore(const std::string& line, size_t pos, size_t floor) {
    if (pos <= floor || !IsBlank(line[pos - 1]))
        return {};
    size_t start = pos;
    const std::string word = WordBefore(line, start, floor);
    size_t digits = word.size();
    while (digits > 0 && IsDigit(word[digits - 1]))
        --digits;
    if (digits == 0 || digits == word.size() || !IsASCIILetter(word[digits - 1]))
        return {};
    int fieldsBefore = 0;
    for (size_t at = SkipBlanks(line, floor); at < start; at = SkipBlanks(line, SkipWord(line, at)))
        ++fieldsBefore;
    if (fieldsBefore > 2)
        return {};
    size_t at = digits;
    const SInt64 bytes = ReadDigits(word, at);
    return SizeWord{true, start + digits, start + word.size(), bytes};
}

// The details of a long-listing line whose mode ends at modeEnd, as parse_listing_date gives
// them. False when no date follows a size; with datedOnly the line is then left as it was.
bool ReadLongListing(std::string& line, size_t modeEnd, bool netware, ServerType server_type, UInt32 encoding,
                     StringTable& string_table, SInt64* size, CodedFFname* record, SInt32* owner,
                     SInt32* group, bool datedOnly) {
    const size_t fieldsStart = std::min(line.size(), modeEnd);
    // A date counts only right after the size: one further on lies inside the name.
    ListingFormReading found;
    SizeWord sizeWord;
    size_t datePos = 0;
    for (size_t pos = SkipBlanks(line, SkipFields(line, fieldsStart, 1)); pos < line.size() && !found.matched;
         pos = SkipBlanks(line, SkipWord(line, pos))) {
        sizeWord = SizeWordBefore(line, pos, fieldsStart);
        if (!sizeWord.found)
            sizeWord = GluedSizeBefore(line, pos, fieldsStart);
        if (sizeWord.found)
            found = MatchListingDate(line, pos, encoding);
        datePos = pos;
    }
    if (!found.matched && datedOnly)
        return false;
    size_t nameStart = 0;
    if (found.matched) {
        record->ldate = found.ldate;
        // One blank parts the date from the name: a name may begin with blanks of its own.
        nameStart = found.end + 1;
        if (nameStart >= line.size()) {
            RefuseName(line, "the line names no item after its date");
            nameStart = line.size();
        }
    } else {
        record->ldate = 0;
        datePos = SkipFields(line, fieldsStart, netware ? 2 : server_type == ServerType::MacOther ? 1 : 4);
        // No date the parser knows. The name follows the size (the field before the date's place,
        // or the one before that where a listing leaves out the group). A long listing has a date
        // between them: of one word, that word is the name; of more, where the date ends cannot
        // be told (two words may be a date of one word and a name, or a name of two words), and a
        // name with a date in it, or cut from one, would name an item that is not there. Without a
        // size, or with nothing after it, the line names no item for certain either.
        sizeWord = SizeWordBefore(line, SkipBlanks(line, datePos), fieldsStart);
        if (!sizeWord.found) {
            size_t end = datePos;
            WordBefore(line, end, fieldsStart);
            sizeWord = SizeWordBefore(line, end, fieldsStart);
        }
        const size_t rest = sizeWord.found ? SkipBlanks(line, sizeWord.end) : line.size();
        const size_t secondWord = SkipBlanks(line, SkipWord(line, rest));
        if (rest < line.size() && secondWord == line.size()) {
            nameStart = rest;
        } else {
            RefuseName(line, "the name cannot be told from the line's other fields");
            nameStart = line.size();
        }
    }

    // The size, and the owner and group before it.
    *size = sizeWord.found ? sizeWord.value : -1;
    size_t end = sizeWord.found ? sizeWord.start : std::min(datePos, line.size());
    if (netware) {
        *owner = Intern(string_table, WordBefore(line, end, fieldsStart), encoding);
    } else if (server_type == ServerType::VMS) {
        WordBefore(line, end, fieldsStart);
        *owner = Intern(string_table, WordBefore(line, end, fieldsStart), encoding);
    } else if (server_type != ServerType::MacOther) {
        // Link count, owner and group; of two fields, a number first is the link count and the
        // group is left out, as "ls -o" does; else the link count is.
        std::vector<std::string> fields;
        for (size_t at = SkipBlanks(line, fieldsStart); at < end; at = SkipBlanks(line, SkipWord(line, at)))
            fields.push_back(line.substr(at, std::min(SkipWord(line, at), end) - at));
        size_t digits = 0;
        const bool linksFirst =
            fields.size() == 2 && (ReadDigits(fields[0], digits), digits == fields[0].size());
        if (fields.size() == 1 || linksFirst) {
            *owner = Intern(string_table, fields.back(), encoding);
        } else if (fields.size() >= 2) {
            *group = Intern(string_table, fields.back(), encoding);
            *owner = Intern(string_table, fields[fields.size() - 2], encoding);
        }
    }

    line.erase(0, std::min(nameStart, line.size()));
    if (netware)
        for (int i = 0; i < 3 && At(line, 0) == ' '; ++i)
            line.erase(0, 1);
    return found.matched;
}

// The target after " -> " is not part of a link's name.
void CutLinkTarget(std::string& line) {
    for (size_t i = line.size(); i-- > 1;)
        if (line.compare(i, 3, " ->") == 0 && IsBlank(At(line, i + 3))) {
            line.resize(i);
            return;
        }
}

// A long-listing line whose mode is written in octal ("100644", "0755", "644") in place of the
// letters; false, the line unchanged, when it is none or no date follows its size. The kind
// comes with the type bits, which a mode of three or four digits leaves out.
bool ParseOctalModeLine(ListingContext* context, std::string& line, CodedFFname* record,
                        ServerType serverType, UInt32 encoding) {
    size_t modeEnd = 0;
    UInt32 permissions = 0;
    SInt16 code = kCodedUndetermined;
    if (!ReadOctalMode(line, 0, modeEnd, permissions, code))
        return false;
    std::string details = line;
    if (code == kCodedAlias)
        CutLinkTarget(details);
    SInt64 size = -1;
    SInt32 owner = 0, group = 0;
    if (!ReadLongListing(details, modeEnd, false, serverType, encoding, *context->string_table, &size, record,
                         &owner, &group, true))
        return false;
    line = details;
    record->code = code;
    record->size = code == kCodedFolder ? -1 : size;
    record->permissions = permissions;
    record->ownerindex = owner;
    record->groupindex = group;
    return true;
}

// A line of a server that is not Unix, in one of the forms its server type selects; false when it
// is none. A header names nothing, and neither does a line whose form cannot give its name
// (refused, a transcript line).
bool ParseOtherServerLine(ListingContext* context, std::string& line, CodedFFname* record,
                          ServerType serverType, UInt32 encoding) {
    const ListingFormReading reading = MatchListingLine(line, serverType);
    if (!reading.matched)
        return false;
    if (reading.header || reading.refusal) {
        if (reading.refusal)
            RefuseName(line, reading.refusal);
        line.clear();
        return true;
    }
    record->code = reading.code;
    record->size = reading.code == kCodedFolder ? -1 : reading.size;
    record->ldate = reading.ldate;
    record->permissions = reading.permissions;
    auto word = [&](size_t start, size_t end) {
        return start < line.size() ? Intern(*context->string_table, line.substr(start, end - start), encoding)
                                   : 0;
    };
    record->ownerindex = word(reading.ownerStart, reading.ownerEnd);
    record->groupindex = word(reading.groupStart, reading.groupEnd);
    line = line.substr(reading.nameStart, reading.nameEnd - reading.nameStart);
    if (record->code == kCodedAlias)
        CutLinkTarget(line);
    return true;
}

// The first line of a long listing that gives the blocks in use, in the words of the server's
// language: "total 12", "insgesamt 12", "итого 12"; in the listing's encoding ("合計" in Shift-JIS).
bool IsTotalLine(const std::string& line, UInt32 encoding) {
    static const char* const kTotals[] = {"total",
                                          "totalt",
                                          "totale",
                                          "Gesamt",
                                          "insgesamt",
                                          "celkem",
                                          "razem",
                                          "totaal",
                                          "yhteens\xC3\xA4",
                                          "\xC3\xB6sszesen",
                                          "\xD0\xB8\xD1\x82\xD0\xBE\xD0\xB3\xD0\xBE",
                                          "\xE5\x90\x88\xE8\xA8\x88",
                                          "\xE6\x80\xBB\xE8\xAE\xA1",
                                          "\xE7\xB8\xBD\xE7\x94\xA8\xE9\x87\x8F",
                                          "\xED\x95\xA9\xEA\xB3\x84"};
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || !IsDigit(At(line, blank + 1)))
        return false;
    std::string word = line.substr(0, blank);
    if (!ReadsAsItself(word, encoding) && encoding != Utilities::encodingUTF8.Get())
        word = RemoteNameFromBytes(word, Utilities::TextEncoding(encoding));
    for (const char* total : kTotals)
        if (word == total)
            return true;
    return false;
}

// The rules of Unix-like servers for a detailed line: Unix modes, octal modes, DOS lines, the lines of other
// servers, totals.
void ParseUnixLikeLine(ListingContext* context, std::string& line, CodedFFname* record, ServerType serverType,
                       bool first_line, UInt32 encoding) {
    if (looks_like_unix_mode(line)) {
        ++context->unix_lines;
        if (context->set_type_from_pwd)
            context->set_type_from_pwd(false);
        record->code = (line[0] == 'd' || line[0] == 'D') ? kCodedFolder
                       : line[0] == 'l'                   ? kCodedAlias
                                                          : kCodedFile;
        if (record->code == kCodedAlias)
            CutLinkTarget(line);
        ReadUnixDetails(context, line, record, serverType, encoding);
    } else {
        ++context->other_lines;
        const bool dos = (serverType == ServerType::WindowsNT || serverType == ServerType::WindowsCE) &&
                         ParseDOSLine(line, record);
        if (dos || ParseOctalModeLine(context, line, record, serverType, encoding) ||
            ParseOtherServerLine(context, line, record, serverType, encoding)) {
            ++context->unix_lines;
            --context->other_lines;
        } else if (serverType == ServerType::Unix && StartsWith(line, " ->  -> ")) {
            ++context->unix_lines;
            --context->other_lines;
            record->code = kCodedAlias;
            const size_t slash = line.rfind('/');
            if (slash != std::string::npos)
                line.erase(0, slash + 1);
        } else if (first_line && context->server_type_known && context->server_type_known() &&
                   !StartsWith(line, "total ") && line.find("not available") != std::string::npos) {
            if (context->set_server_type)
                context->set_server_type(ServerType::Unclassified);
        } else if (first_line && (IsTotalLine(line, encoding) ||
                                  search_cstring("no such device", line.c_str(), false, false) >= 0)) {
            line.clear();
            --context->other_lines;
        }
    }
}

} // namespace

ListingContext::ListingContext()
    : unix_lines(0), other_lines(0), string_table(&ListingNamesStringTable()), vms_name_pending(false) {}

void reset(ListingContext& context) {
    context.unix_lines = 0;
    context.other_lines = 0;
    context.vms_name_pending = false;
}

bool listing_is_not_unix(const ListingContext& context) {
    return context.unix_lines == 0 && context.other_lines > 5;
}

bool looks_like_unix_mode(const std::string& line) {
    const char first = At(line, 0);
    if (OneOf(first, "-ABCDFPSabcdlmps") && OneOf(At(line, 1), "-rx") && OneOf(At(line, 2), "w-") &&
        OneOf(At(line, 3), "Ssx-"))
        return true;
    return (first == 'd' || first == '-') && At(line, 1) == ' ' && At(line, 2) == '[' && At(line, 11) == ']';
}

void parse_listing_date(std::string& line, ServerType server_type, UInt32 encoding, StringTable& string_table,
                        SInt64* size, CodedFFname* record, UInt32* permissions, SInt32* owner,
                        SInt32* group) {
    const bool netware =
        OneOf(At(line, 0), "d-") && At(line, 1) == ' ' && At(line, 2) == '[' && At(line, 11) == ']';

    UInt32 bits = 0;
    bool modeRead = true;
    for (int g = 0; g < 3 && modeRead; ++g) {
        const char r = At(line, size_t(1 + 3 * g)), w = At(line, size_t(2 + 3 * g)),
                   x = At(line, size_t(3 + 3 * g));
        const int shift = 3 * (2 - g);
        if (OneOf(r, "rRxX"))
            bits |= 4u << shift;
        else if (r != '-')
            modeRead = false;
        if (OneOf(w, "wW"))
            bits |= 2u << shift;
        else if (w != '-')
            modeRead = false;
        if (OneOf(x, "xXst"))
            bits |= 1u << shift;
        else if (!OneOf(x, "ST-"))
            modeRead = false;
    }
    if (modeRead)
        *permissions = bits | kPermissionsKnown;

    // A mark after the mode (an ACL's "+", extended attributes' "@", a security context's ".")
    // belongs to it, so that the fields are counted from the link count.
    const size_t modeEnd = netware ? 12 : OneOf(At(line, 10), "+@.") ? 11 : 10;
    ReadLongListing(line, modeEnd, netware, server_type, encoding, string_table, size, record, owner, group,
                    false);
}

void parse_listing_line(ListingContext* context, CodedFFname* record, bool detailed, bool first_line,
                        UInt32 encoding, bool lowercase_vms, bool strip_vms_version, bool mlst,
                        bool mlst_reply) {
    std::string line(record->name, strnlen(record->name, sizeof record->name));
    const size_t start = line.find_first_not_of("\r\n");
    const size_t end = line.find_last_not_of("\r\n");
    if (start == std::string::npos) {
        // A blank line names nothing.
        record->name[0] = 0;
        return;
    }
    line = line.substr(start, end - start + 1);

    record->code = kCodedUndetermined;
    record->ldate = 0;
    record->size = -1;
    record->permissions = 0;
    record->kindindex = 0;
    record->ownerindex = 0;
    record->groupindex = 0;

    const ServerType serverType =
        context->get_server_type ? context->get_server_type() : ServerType::Unclassified;
    // Whether the name is still to be converted from the listing's encoding.
    bool convert = true;
    bool named = false;
    if (mlst || (mlst_reply && At(line, 0) == ' ' && IsFactList(line, 1))) {
        // However the facts end, what is left is the name.
        ParseFacts(line, record);
        named = true;
        convert = false;
    } else if (detailed && At(line, 0) == '+') {
        named = ParseEPLF(line, record);
        convert = !named;
    }

    if (!named) {
        if (ServerTypeInfoFor(serverType).unixLike) {
            if (detailed)
                ParseUnixLikeLine(context, line, record, serverType, first_line, encoding);
        } else if (serverType == ServerType::VMS) {
            ParseVMSLine(context, line, record, detailed, first_line, encoding, lowercase_vms,
                         strip_vms_version);
        } else if (serverType == ServerType::VMCMS) {
            record->code = kCodedFile;
            if (detailed)
                ParseVMCMSLine(line, record);
        } else if (serverType == ServerType::TCPConnectSlash || serverType == ServerType::TCPConnect ||
                   serverType == ServerType::OS400) {
            // AS/400 object lists give the kind; a folder's name ends in "/" with or without them.
            const bool read = serverType == ServerType::OS400 && detailed &&
                              ParseOtherServerLine(context, line, record, serverType, encoding);
            if (!line.empty() && line.back() == '/') {
                line.pop_back();
                record->code = kCodedFolder;
            } else if (!read) {
                record->code = kCodedFile;
            }
        }
    }

    if (convert) {
        // A name the encoding cannot read keeps its bytes, so that it can still be got, renamed
        // and deleted.
        if (!ReadsAsItself(line, encoding))
            line = RemoteNameFromBytes(line, Utilities::TextEncoding(encoding));
        if (IgnoreLeadingFilenameSpace.Get() && At(line, 0) == ' ')
            line.erase(0, 1);
    } else if (!Platform::IsUTF8(line.data(), line.size())) {
        // Facts name items in UTF-8; bytes that are not are kept in the same way.
        line = RemoteNameFromBytes(line, Utilities::encodingUTF8);
    }
    if (line.size() > kCodedNameMaxLength) {
        // Kept bytes take three bytes each; a cut name would be another item's.
        RefuseName(line, "the name is too long");
        line.clear();
    }
    if (record->code != kCodedFile)
        record->size = -1;

    if (line == "." || line == "..") {
        line.clear();
    } else if (const char* problem = PathProblem(line, serverType, mlst_reply)) {
        RefuseName(line, problem);
        line.clear();
    }
    copy_cstring(record->name, line.c_str(), sizeof record->name);
}

bool load_listing_line(CodedFFname* record, const std::string& line) {
    if (line.find('\0') != std::string::npos) {
        RefuseName(std::string(line.c_str()), "the line holds a NUL byte");
        return false;
    }
    if (line.size() > kCodedNameMaxLength) {
        RefuseName(line.substr(0, 64) + "...", "the line is too long for a listing entry");
        return false;
    }
    *record = CodedFFname();
    copy_cstring(record->name, line.c_str(), sizeof record->name);
    return true;
}

std::vector<std::string> ListingLineSplitter::Add(const char* bytes, size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count;) {
        const char c = bytes[i];
        const bool afterCR = mAfterCR;
        mAfterCR = c == '\r';
        if (c == '\n' && afterCR) {
            ++i;
        } else if (c == '\r' || c == '\n') {
            if (!mPartial.empty())
                lines.push_back(std::move(mPartial));
            mPartial.clear();
            ++i;
        } else {
            // The run up to the next line end at once.
            size_t end = i;
            while (end < count && bytes[end] != '\r' && bytes[end] != '\n')
                ++end;
            if (mPartial.size() < mMaxLine)
                mPartial.append(bytes + i, std::min(end - i, mMaxLine - mPartial.size()));
            mAfterCR = false;
            i = end;
        }
    }
    return lines;
}

boost::optional<std::string> ListingLineSplitter::Finish() {
    mAfterCR = false;
    if (mPartial.empty())
        return boost::none;
    std::string last;
    last.swap(mPartial);
    return last;
}

std::vector<CodedFFname> parse_listing(ListingContext* context, const std::string& text, bool detailed,
                                       UInt32 encoding, bool lowercase_vms, bool strip_vms_version) {
    ListingLineSplitter splitter;
    std::vector<std::string> lines = splitter.Add(text.data(), text.size());
    if (boost::optional<std::string> last = splitter.Finish())
        lines.push_back(*last);
    std::vector<CodedFFname> entries;
    entries.reserve(lines.size());
    bool first = true;
    for (const std::string& line : lines) {
        CodedFFname record;
        if (!load_listing_line(&record, line))
            continue;
        parse_listing_line(context, &record, detailed, first, encoding, lowercase_vms, strip_vms_version,
                           false, false);
        first = false;
        if (record.name[0])
            entries.push_back(record);
    }
    return entries;
}
