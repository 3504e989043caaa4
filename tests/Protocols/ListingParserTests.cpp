#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Protocols/ListingForms.h"
#include "Protocols/ListingParser.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/StringTable.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

constexpr UInt32 kUTF8 = 0x08000100;
constexpr UInt32 kLatin1 = 0x0201;

// The engine's side of the context: a server type of the test's choice, by its stored code.
struct Listing {
    explicit Listing(SInt32 code) : serverType(ServerType(code)) {
        context.get_server_type = [this] { return serverType; };
        context.set_server_type = [this](ServerType type) { serverType = type; };
        context.server_type_known = [this] { return serverType != ServerType::Unclassified; };
        context.set_type_from_pwd = [this](bool value) { typeFromPwd = value; };
    }
    CodedFFname Line(const std::string& text, bool detailed = true, bool first = false, bool mlst = false,
                     bool mlstReply = false, UInt32 encoding = kUTF8) {
        CodedFFname record;
        std::strncpy(record.name, text.c_str(), kCodedNameMaxLength);
        parse_listing_line(&context, &record, detailed, first, encoding, false, true, mlst, mlstReply);
        return record;
    }
    std::vector<CodedFFname> Text(const std::string& text, bool detailed = true) {
        return parse_listing(&context, text, detailed, kUTF8, false, true);
    }

    ServerType serverType;
    bool typeFromPwd = true;
    ListingContext context;
};

SInt64 LocalDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return LocalDateToMacSeconds(year, month, day, hour, minute, second);
}

// A date written without a year: this year, or last year when that would lie a day ahead.
SInt64 RecentDate(int month, int day, int hour, int minute) {
    DateTimeRec now;
    GetCurrentDateTimeRec(&now);
    SInt64 date = LocalDate(now.year, month, day, hour, minute);
    if (date > GetCurrentMacSeconds() + 86400)
        date = LocalDate(now.year - 1, month, day, hour, minute);
    return date;
}

std::string Interned(SInt32 token) {
    const char* text = token > 0 ? string_table_get(ListingNamesStringTable(), UInt32(token)) : nullptr;
    return text ? text : "";
}

struct Expected {
    const char* name;
    SInt16 code;
    SInt64 size;
    SInt64 ldate;
    UInt32 permissions; // 0: unknown
    const char* owner;  // null: not checked
    const char* group;
};

void Check(const CodedFFname& record, const Expected& expected, const std::string& line) {
    EXPECT_STREQ(record.name, expected.name) << line;
    EXPECT_EQ(record.code, expected.code) << line;
    EXPECT_EQ(record.size, expected.size) << line;
    EXPECT_EQ(record.ldate, expected.ldate) << line;
    EXPECT_EQ(record.permissions, expected.permissions ? expected.permissions | kPermissionsKnown : 0)
        << line;
    if (expected.owner) {
        EXPECT_EQ(Interned(record.ownerindex), expected.owner) << line;
    }
    if (expected.group) {
        EXPECT_EQ(Interned(record.groupindex), expected.group) << line;
    }
    EXPECT_EQ(record.kindindex, 0) << line;
}

// One line of a listing from a server of the given type, and what it names.
struct ServerLine {
    SInt32 serverType;
    const char* line;
    Expected expected;
};

// Long listings as the servers write them, one detailed line each on a Unix server.
TEST(ListingParser, UnixLongListingsOfRealServers) {
    struct Case {
        const char* line;
        Expected expected;
    } cases[] = {
        // The shape every Unix server shares.
        {"-rw-r--r-- 1 u g 1234 Jan  1 12:00 f",
         {"f", kCodedFile, 1234, RecentDate(1, 1, 12, 0), 0644, "u", "g"}},
        {"drwxr-xr-x 1 u g 512 Jan  1  1999 d",
         {"d", kCodedFolder, -1, LocalDate(1999, 1, 1), 0755, "u", "g"}},
        // vsftpd: link count in four columns, owner and group in eight, size in eight.
        {"drwxr-xr-x    2 1000     1000         4096 Dec 16 21:04 sub",
         {"sub", kCodedFolder, -1, RecentDate(12, 16, 21, 4), 0755, "1000", "1000"}},
        {"-rw-r--r--    1 1000     1000         1234 Jan 01  2020 old.txt",
         {"old.txt", kCodedFile, 1234, LocalDate(2020, 1, 1), 0644, "1000", "1000"}},
        {"-rw-r--r--    1 ftp      ftp            12 Mar 05 09:07 with space.txt",
         {"with space.txt", kCodedFile, 12, RecentDate(3, 5, 9, 7), 0644, "ftp", "ftp"}},
        {"lrwxrwxrwx    1 0        0               7 Dec 16 21:04 n -> t",
         {"n", kCodedAlias, -1, RecentDate(12, 16, 21, 4), 0777, "0", "0"}},
        // proftpd
        {"-rw-r--r--   1 ftp      ftp          1024 Dec 16 21:04 a.txt",
         {"a.txt", kCodedFile, 1024, RecentDate(12, 16, 21, 4), 0644, "ftp", "ftp"}},
        {"drwxr-xr-x   2 ftp      ftp          4096 Jun 30  2019 dir",
         {"dir", kCodedFolder, -1, LocalDate(2019, 6, 30), 0755, "ftp", "ftp"}},
        {"-rwsr-x--T   1 root     wheel    9876543210 Feb 29  2016 big",
         {"big", kCodedFile, 9876543210, LocalDate(2016, 2, 29), 0750, "root", "wheel"}},
        // pure-ftpd: wider columns.
        {"-rw-r--r--    1 1000       1000              5 Dec 16 21:04 a b  c",
         {"a b  c", kCodedFile, 5, RecentDate(12, 16, 21, 4), 0644, "1000", "1000"}},
        {"lrwxrwxrwx    1 1000       1000             11 Nov  3  2021 latest -> releases/v2",
         {"latest", kCodedAlias, -1, LocalDate(2021, 11, 3), 0777, "1000", "1000"}},
        // A year written after one space; a day of two digits.
        {"-rw-r--r-- 1 u g 77 Oct 15 2001 x", {"x", kCodedFile, 77, LocalDate(2001, 10, 15), 0644, "u", "g"}},
        // The numeric East-Asian date: month, a four-byte word, day, a two-byte word, year.
        {"-rw-r--r-- 1 u g 99 12\xE6\x9C\x88\xE6  3\xE6\x97 2003\xE5\xB9 name.txt",
         {"name.txt", kCodedFile, 99, LocalDate(2003, 12, 3), 0644, "u", "g"}},
        // No date the parser knows: the one word after the size is the name.
        {"-rw-r--r-- 1 u g 42 late", {"late", kCodedFile, 42, 0, 0644, nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        Listing listing(1);
        Check(listing.Line(c.line), c.expected, c.line);
        EXPECT_EQ(listing.context.unix_lines, 1) << c.line;
        EXPECT_FALSE(listing.typeFromPwd) << c.line;
    }
}

// The date forms servers print, "ls" in its time styles and locales among them: whatever the form,
// the name is all that follows the date's last token and one space.
TEST(ListingParser, UnixDatesInTheirManyForms) {
    struct Case {
        const char* line;
        const char* name;
        SInt64 ldate;
    } cases[] = {
        // ls -l --time-style=long-iso, as many servers that run ls print it.
        {"-rw-r--r-- 1 u g 123 2005-06-07 21:22 My Report.pdf", "My Report.pdf",
         LocalDate(2005, 6, 7, 21, 22)},
        {"-rw-r--r-- 1 u g 123 2005-06-07 21:22 a  b", "a  b", LocalDate(2005, 6, 7, 21, 22)},
        {"-rw-r--r-- 1 u g 123 2005-06-07 21:22 2006-01-01 backup.tar", "2006-01-01 backup.tar",
         LocalDate(2005, 6, 7, 21, 22)},
        // With seconds; ls --full-time adds their fraction and the time zone, which makes the
        // date an exact instant.
        {"-rw-r--r-- 1 u g 123 2005-06-07 21:22:33 My Report.pdf", "My Report.pdf",
         LocalDate(2005, 6, 7, 21, 22, 33)},
        {"-rw-r--r-- 1 u g 123 2005-06-07 21:22:33.000000000 +0200 My Report.pdf", "My Report.pdf",
         parse_ftp_timestamp("20050607192233")},
        {"-rw-r--r-- 1 u g 123 2005-06-07 01:02:03.123456789 -0530  lead", " lead",
         parse_ftp_timestamp("20050607063203")},
        // Slashes between the numbers.
        {"-rw-r--r-- 1 u g 123 2005/06/07 21:22 My Report.pdf", "My Report.pdf",
         LocalDate(2005, 6, 7, 21, 22)},
        // ls --time-style=iso: the date alone, padded to the width of a time, for older files,
        // month and day with the time for recent ones.
        {"-rw-r--r-- 1 u g 123 2004-06-07  My Report.pdf", "My Report.pdf", LocalDate(2004, 6, 7)},
        {"-rw-r--r-- 1 u g 123 06-07 21:22 My Report.pdf", "My Report.pdf", RecentDate(6, 7, 21, 22)},
        // The day before the month, as locales that write it so print it.
        {"-rw-r--r-- 1 u g 123  7. Jun 21:22 My Report.pdf", "My Report.pdf", RecentDate(6, 7, 21, 22)},
        {"-rw-r--r-- 1 u g 123 07 Jun 2005 My Report.pdf", "My Report.pdf", LocalDate(2005, 6, 7)},
        {"-rw-r--r-- 1 u g 123  7 Jun  2005 My Report.pdf", "My Report.pdf", LocalDate(2005, 6, 7)},
        // The comma form, with and without "am" or "pm".
        {"-rw-r--r-- 1 u g 123 Jun 7,2005 21:22 My Report.pdf", "My Report.pdf",
         LocalDate(2005, 6, 7, 21, 22)},
        {"-rw-r--r-- 1 u g 123 Jun 7,2005 9:22 pm My Report.pdf", "My Report.pdf",
         LocalDate(2005, 6, 7, 21, 22)},
        // The classic forms.
        {"-rw-r--r-- 1 u g 123 Jun  7 21:22 My Report.pdf", "My Report.pdf", RecentDate(6, 7, 21, 22)},
        {"-rw-r--r-- 1 u g 123 Jun  7  2005 My Report.pdf", "My Report.pdf", LocalDate(2005, 6, 7)},
        // Months of East-Asian locales, a number and a sign (Japanese, Chinese, Korean).
        {"-rw-r--r-- 1 u g 123  6\xE6\x9C\x88  7 21:22 My Report.pdf", "My Report.pdf",
         RecentDate(6, 7, 21, 22)},
        {"-rw-r--r-- 1 u g 123 12\xEC\x9B\x94  7  2005 My Report.pdf", "My Report.pdf",
         LocalDate(2005, 12, 7)},
    };
    for (const Case& c : cases) {
        Listing listing(1);
        Check(listing.Line(c.line), {c.name, kCodedFile, 123, c.ldate, 0644, "u", "g"}, c.line);
    }
    // A folder in the ISO form.
    Listing listing(1);
    Check(listing.Line("drwxr-xr-x 2 ftp ftp 4096 2005-06-07 21:22 My Folder"),
          {"My Folder", kCodedFolder, -1, LocalDate(2005, 6, 7, 21, 22), 0755, "ftp", "ftp"}, "folder");
}

// A line whose date the parser cannot read names its item only where no date can stand in the
// name: one word after the size, or two, of which the first stands in a date's place. Any more,
// and the line is refused: a name with a date in it names an item that is not there, and a get
// would fetch another.
TEST(ListingParser, LinesWithoutAKnownDateNameTheirItemOrNone) {
    struct Case {
        const char* line;
        const char* name; // "": refused
        SInt64 size;
    } cases[] = {
        // A date in a form of its own: where it ends and the name begins cannot be told.
        {"-rw-r--r--   1 ftp      ftp           123 heute   My  Report.pdf", "", 0},
        {"-rw-r--r-- 1 u g 123 11h 4 08h15 report.txt", "", 0},
        // A date the parser knows inside the name is not the line's date.
        {"-rw-r--r-- 1 u g 123 2005:06:07 Report Jan  1 12:00 x.pdf", "", 0},
        // Of two words, either may be a date of one word that the parser does not know: neither is
        // taken for the name.
        {"-rw-r--r-- 1 u g 123 yesterday late", "", 0},
        // No group column: the size is the field before, and no digit of the name is taken for it.
        {"-rw-r--r-- 1 owner 123 file2", "file2", 123},
        {"-rw-r--r-- 1 owner 123 heute My Report.pdf", "", 0},
        // A mark after the mode is part of it, not a field.
        {"-rw-r--r--+ 1 u g 123 heute My Report.pdf", "", 0},
        {"-rw-r--r--@ 1 u g 123 yesterday late", "", 0},
        {"-rw-r--r--. 1 u g 123 gestern 21:22 x", "", 0},
        // No size, or nothing after it or after the date: no name that can be trusted.
        {"-rw-r--r-- 1 u g x5 weird late", "", 0},
        {"-rw-r--r-- 1 u g 123", "", 123},
        {"-rw-r--r-- 1 u g 123 Jan  1 12:00", "", 123},
    };
    for (const Case& c : cases) {
        Listing listing(1);
        const std::string before = GetTranscriptWindow().Text();
        const CodedFFname record = listing.Line(c.line);
        EXPECT_STREQ(record.name, c.name) << c.line;
        if (*c.name) {
            EXPECT_EQ(record.size, c.size) << c.line;
            EXPECT_EQ(record.ldate, 0) << c.line;
        } else {
            const std::string written = GetTranscriptWindow().Text().substr(before.size());
            EXPECT_TRUE(written.find("the name cannot be told from the line's other fields") !=
                            std::string::npos ||
                        written.find("the line names no item after its date") != std::string::npos)
                << c.line << "\n"
                << written;
        }
    }
}

// "ls -l" in the locales of the C library, as written down from such a run ("ls" itself makes them
// in ListingServer.LsInTheLocalesOfTheCLibrary): a recent file, one of an earlier year, and a name
// whose first words read like a date.
TEST(ListingParser, LongListingsInEveryLocalesDateForms) {
    const SInt64 recent = RecentDate(12, 16, 8, 15), old = LocalDate(2019, 11, 4);
    struct Case {
        const char* locale;
        const char* recentDate; // the date columns as the locale writes them
        const char* oldDate;
    } cases[] = {
        {"de_DE", "16. Dez 08:15", " 4. Nov 2019 "},
        {"fr_FR",
         "16 d\xC3\xA9"
         "c.  08:15",
         " 4 nov.   2019"},
        {"es_ES", "dic 16 08:15", "nov  4  2019"},
        {"it_IT", "16 dic 08.15", " 4 nov  2019"},
        {"nl_NL", "16 dec 08:15", " 4 nov  2019"},
        {"pt_PT", "dez 16 08:15", "nov  4  2019"},
        {"pl_PL", "12-16 08:15", "2019-11-04 "},
        {"ru_RU", "\xD0\xB4\xD0\xB5\xD0\xBA 16 08:15", "\xD0\xBD\xD0\xBE\xD1\x8F  4  2019"},
        {"sv_SE", "16 dec 08.15", " 4 nov  2019"},
        {"cs_CZ", "16. pro 08.15", " 4. lis  2019"},
        {"ja_JP", "12\xE6\x9C\x88 16 08:15", "11\xE6\x9C\x88  4  2019"},
        {"zh_CN",
         "12\xE6\x9C\x88"
         "16\xE6\x97\xA5 08:15",
         "2019\xE5\xB9\xB4"
         "11\xE6\x9C\x88 4\xE6\x97\xA5"},
        {"ko_KR", "12\xEC\x9B\x94 16\xEC\x9D\xBC  08:15", "2019\xEB\x85\x84 11\xEC\x9B\x94  4\xEC\x9D\xBC"},
        {"ko_KR", "12\xEC\x9B\x94 16 08:15", "11\xEC\x9B\x94  4  2019"}, // another C library's
        // And some more.
        {"nb_NO", "des.  16 08:15", "nov.   4  2019"},
        {"fi_FI", "16.12. 08:15", " 4.11.  2019"},
        {"da_DK", "16 dec 08:15", " 4 nov  2019"},
    };
    for (const Case& c : cases) {
        for (const char* name : {"my report.txt", "12 Jan 2020 notes.txt", " lead"}) {
            Listing listing(1);
            const std::string file = std::string("-rw-r--r-- 1 root root    6 ") + c.recentDate + " " + name;
            Check(listing.Line(file), {name, kCodedFile, 6, recent, 0644, "root", "root"},
                  c.locale + (": " + file));
        }
        Listing listing(1);
        const std::string old_ = std::string("-rw-r--r-- 1 root root    6 ") + c.oldDate + " old.txt";
        Check(listing.Line(old_), {"old.txt", kCodedFile, 6, old, 0644, "root", "root"},
              c.locale + (": " + old_));
        const std::string folder = std::string("drwxr-xr-x 2 root root 4096 ") + c.recentDate + " sub";
        Check(listing.Line(folder), {"sub", kCodedFolder, -1, recent, 0755, "root", "root"},
              c.locale + (": " + folder));
    }
    // The total before the lines, in the words of each language.
    for (const char* total :
         {"insgesamt 8", "celkem 8", "razem 8", "totaal 8", "\xD0\xB8\xD1\x82\xD0\xBE\xD0\xB3\xD0\xBE 8",
          "\xE5\x90\x88\xE8\xA8\x88 8", "\xE6\x80\xBB\xE8\xAE\xA1 8", "\xED\x95\xA9\xEA\xB3\x84 8"}) {
        Listing listing(1);
        EXPECT_STREQ(listing.Line(total, true, true).name, "") << total;
    }
}

// Dates written as numbers: the date is read where its order is plain, and unknown where day and
// month could stand either way; the name is right in every case.
TEST(ListingParser, NumericAndDottedDates) {
    struct Case {
        const char* date;
        SInt64 ldate;
    } cases[] = {
        // Month and day without a year, with a time.
        {"3 29 03:26", RecentDate(3, 29, 3, 26)},
        {"11  4 08:15", RecentDate(11, 4, 8, 15)},
        // Month-day-year and day-month-year with dashes and four digits of year.
        {"06-27-2005 21:22", LocalDate(2005, 6, 27, 21, 22)},
        {"27-06-2005 21:22", LocalDate(2005, 6, 27, 21, 22)},
        {"06-07-2005 21:22", 0}, // June or July: unknown
        {"07-07-2005 21:22", LocalDate(2005, 7, 7, 21, 22)},
        // Year, month and day with dots or slashes; the day first with dots.
        {"2005.06.07 21:22", LocalDate(2005, 6, 7, 21, 22)},
        {"2005/06/07 21:22:33", LocalDate(2005, 6, 7, 21, 22, 33)},
        {"17.05.2006 03:26", LocalDate(2006, 5, 17, 3, 26)},
        {"07.05.2006 03:26", LocalDate(2006, 5, 7, 3, 26)},
        // Day, a month in lower case and two digits of year.
        {"07-jun-05 21:22", LocalDate(2005, 6, 7, 21, 22)},
        {"01-Jan-2007 12:00", LocalDate(2007, 1, 1, 12, 0)},
        // Midnight at the end of a day is the start of the next.
        {"Feb 24 24:00", RecentDate(2, 25, 0, 0)},
        {"2005-06-07 24:00", LocalDate(2005, 6, 8)},
    };
    for (const Case& c : cases) {
        for (const char* name : {"README", "a  b 2005-01-02 c"}) {
            Listing listing(1);
            const std::string line =
                std::string("-rw-r--r--   1 root     other        531 ") + c.date + " " + name;
            Check(listing.Line(line), {name, kCodedFile, 531, c.ldate, 0644, "root", "other"}, line);
        }
    }
}

// The columns servers leave out, glue together or write otherwise.
TEST(ListingParser, LongListingsWithOddColumns) {
    struct Case {
        const char* line;
        Expected expected;
    } cases[] = {
        // No group column; a numeric owner.
        {"dr-xr-xr-x   2 root     512 Apr  8  1994 etc",
         {"etc", kCodedFolder, -1, LocalDate(1994, 4, 8), 0555, "root", ""}},
        {"-rw-r--r--   1 1001     1001      2048 Apr  8  1994 data file",
         {"data file", kCodedFile, 2048, LocalDate(1994, 4, 8), 0644, "1001", "1001"}},
        // A size glued to a group that fills its column.
        {"-rw-r--r--   1 owner    staffgroup123456789 Apr  8  1994 big.iso",
         {"big.iso", kCodedFile, 123456789, LocalDate(1994, 4, 8), 0644, "owner", "staffgroup"}},
        // An octal mode in place of the letters, with the type bits or without.
        {"100644   1 root     other        531 Jan 29 03:26 README",
         {"README", kCodedFile, 531, RecentDate(1, 29, 3, 26), 0644, "root", "other"}},
        {"40755   2 root     other        512 Jan 29 03:26 docs",
         {"docs", kCodedFolder, -1, RecentDate(1, 29, 3, 26), 0755, "root", "other"}},
        {"120777   1 root     other          7 Jan 29 03:26 bin -> usr/bin",
         {"bin", kCodedAlias, -1, RecentDate(1, 29, 3, 26), 0777, "root", "other"}},
        {"0644 1 root other 531 Jan 29 03:26 README",
         {"README", kCodedUndetermined, -1, RecentDate(1, 29, 3, 26), 0644, "root", "other"}},
        // No link count.
        {"-rw-r--r-- root other 531 Jan 29 03:26 README",
         {"README", kCodedFile, 531, RecentDate(1, 29, 3, 26), 0644, "root", "other"}},
        {"drwxr-xr-x  folder        0 Oct 12  2004 My Folder",
         {"My Folder", kCodedFolder, -1, LocalDate(2004, 10, 12), 0755, nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        Listing listing(1);
        Check(listing.Line(c.line), c.expected, c.line);
        EXPECT_EQ(listing.context.unix_lines, 1) << c.line;
        EXPECT_EQ(listing.context.other_lines, 0) << c.line;
    }
    // Digits at the start of a plain name are no mode.
    Listing listing(1);
    EXPECT_STREQ(listing.Line("644 songs of the year").name, "644 songs of the year");
}

// The forms of more servers, each with the lines it reads and the lines it must leave refused: the
// name is right, or the line names nothing and the transcript says why.
TEST(ListingParser, MoreServersFormsNameTheirItemOrAreRefused) {
    constexpr UInt32 kShiftJIS = 0x0A01, kEUCKR = 0x0940;
    const char* const kNoItem = "the line names no item after its date";
    const char* const kUntold = "the name cannot be told from the line's other fields";
    const SInt64 recent = RecentDate(12, 16, 8, 15), old = LocalDate(2019, 11, 4);
    const SInt64 epoch = 1117660953 + kMacSecondsOfUnixEpoch; // 2005-06-01 21:22:33 UTC
    const SInt64 early = 123456789 + kMacSecondsOfUnixEpoch;  // 1973-11-29 21:33:09 UTC
    struct Case {
        UInt32 encoding;
        std::string line;
        Expected expected;
    } cases[] = {
        // A dotted date with the year first, in a column padded with blanks: they are not the name's.
        {kUTF8,
         "-rw-r--r--   1 ftp      ftp          1234 2019.11.04    report.txt",
         {"report.txt", kCodedFile, 1234, old, 0644, "ftp", "ftp"}},
        {kUTF8,
         "-rw-r--r--   1 ftp      ftp          1234 2019.11.04 report.txt",
         {"report.txt", kCodedFile, 1234, old, 0644, "ftp", "ftp"}},
        {kUTF8,
         "drwxr-xr-x   2 ftp      ftp          4096 2019.11.04      2020 plans",
         {"2020 plans", kCodedFolder, -1, old, 0755, "ftp", "ftp"}},
        // In the standard forms one blank parts the date from the name, which keeps its own (vsftpd,
        // proftpd, pure-ftpd), as does the ISO form padded to the width of a time.
        {kUTF8,
         "-rw-r--r--    1 1000     1000            5 Dec 16 08:15  lead",
         {" lead", kCodedFile, 5, recent, 0644, "1000", "1000"}},
        {kUTF8,
         "-rw-r--r--   1 ftp      ftp             5 Nov  4  2019   lead",
         {"  lead", kCodedFile, 5, old, 0644, "ftp", "ftp"}},
        {kUTF8,
         "-rw-r--r--    1 1000       1000              5 Dec 16 08:15  lead",
         {" lead", kCodedFile, 5, recent, 0644, "1000", "1000"}},
        {kUTF8, "-rw-r--r-- 1 u g 5 2019-11-04   lead", {" lead", kCodedFile, 5, old, 0644, "u", "g"}},
        // Month and day as numbers, then a year of four digits and no time.
        {kUTF8,
         "-rw-r--r--   1 ftp      ftp          1234 11-04  2019 report.txt",
         {"report.txt", kCodedFile, 1234, old, 0644, "ftp", "ftp"}},
        {kUTF8,
         "-rw-r--r--   1 ftp      ftp          1234 11-04 2019 2020 plan.txt",
         {"2020 plan.txt", kCodedFile, 1234, old, 0644, "ftp", "ftp"}},
        // Numeric listings: an octal mode, owner, group, size, and seconds since 1970.
        {kUTF8,
         "100644 1000 1000 531 1117660953 README",
         {"README", kCodedFile, 531, epoch, 0644, "1000", "1000"}},
        {kUTF8, "40755 0 0 4096 1117660953 my docs", {"my docs", kCodedFolder, -1, epoch, 0755, "0", "0"}},
        {kUTF8, "120777 0 0 7 1117660953 bin -> usr/bin", {"bin", kCodedAlias, -1, epoch, 0777, "0", "0"}},
        {kUTF8,
         "100644 0 0 123456789 1117660953 1234567890 notes",
         {"1234567890 notes", kCodedFile, 123456789, epoch, 0644, "0", "0"}},
        {kUTF8,
         "100644 1000 1000 531 1117660953  lead",
         {" lead", kCodedFile, 531, epoch, 0644, "1000", "1000"}},
        // The same in padded columns, the mode a C octal number with its "0": the blanks before the
        // name pad its column.
        {kUTF8,
         "0100644   500  101   12345    123456789       name",
         {"name", kCodedFile, 12345, early, 0644, "500", "101"}},
        {kUTF8,
         "0040755   500  101    4096    123456789       my docs",
         {"my docs", kCodedFolder, -1, early, 0755, "500", "101"}},
        {kUTF8,
         "0120777   500  101       7    123456789       bin -> usr/bin",
         {"bin", kCodedAlias, -1, early, 0777, "500", "101"}},
        // The day with a dot, the month with a dot and a comma, then the time.
        {kUTF8,
         "-rw-r--r-- 1 root root    6 16. Dez., 08:15 my report.txt",
         {"my report.txt", kCodedFile, 6, recent, 0644, "root", "root"}},
        {kUTF8,
         "-rw-r--r-- 1 root root    6 16. Dez., 08:15  lead",
         {" lead", kCodedFile, 6, recent, 0644, "root", "root"}},
        // Mainframe file-transfer products: flags and protocol, the batch's status, the mailbox that
        // owns it and the batch number before the size; the name is all after the date.
        {kUTF8,
         "-C--E-----FTP B  QUA1I1      18128       41 Dec 16 08:15 QUADTEST",
         {"QUADTEST", kCodedFile, 41, recent, 0, "QUA1I1", ""}},
        {kUTF8,
         "-AR--M----TCP A  ftpuser     3211         0 Nov  4  2019 CONC1.TXT",
         {"CONC1.TXT", kCodedFile, 0, old, 0, "ftpuser", ""}},
        {kUTF8,
         "-C--E-----FTP B  QUA1I1      18128       41 2019-11-04 08:15  MONTHLY REPORT",
         {" MONTHLY REPORT", kCodedFile, 41, LocalDate(2019, 11, 4, 8, 15), 0, "QUA1I1", ""}},
        // Owners of several words before the size: the size and date are found after them, and the
        // name is all after the date.
        {kUTF8,
         "-rw-r-----   1 JOHN SMITH SYS1        1234 Dec 16 08:15 PAYROLL.DATA",
         {"PAYROLL.DATA", kCodedFile, 1234, recent, 0640, nullptr, nullptr}},
        {kUTF8,
         "-rw-r--r--   1 TSO USER 01 OMVS GROUP  1234 Nov  4  2019 my file",
         {"my file", kCodedFile, 1234, old, 0644, nullptr, nullptr}},
        // Japanese and Korean dates in Shift-JIS and EUC-KR, on a connection in that encoding; the
        // name is decoded from it too.
        {kShiftJIS,
         "-rw-r--r-- 1 root root    6 12\x8C\x8E"
         "16\x93\xFA 08:15 \x93\xFA\x96\x7B.txt",
         {"\xE6\x97\xA5\xE6\x9C\xAC.txt", kCodedFile, 6, recent, 0644, "root", "root"}},
        {kShiftJIS,
         "-rw-r--r-- 1 root root    6 2019\x94N11\x8C\x8E 4\x93\xFA old.txt",
         {"old.txt", kCodedFile, 6, old, 0644, "root", "root"}},
        {kShiftJIS,
         "drwxr-xr-x 2 root root 4096 12\x8C\x8E 16 08:15 sub",
         {"sub", kCodedFolder, -1, recent, 0755, "root", "root"}},
        {kEUCKR,
         "-rw-r--r-- 1 root root    6 12\xBF\xF9 16\xC0\xCF  08:15 \xBA\xB8\xB0\xED\xBC\xAD.txt",
         {"\xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C.txt", kCodedFile, 6, recent, 0644, "root", "root"}},
        {kEUCKR,
         "-rw-r--r-- 1 root root    6 2019\xB3\xE2 11\xBF\xF9  4\xC0\xCF old.txt",
         {"old.txt", kCodedFile, 6, old, 0644, "root", "root"}},
    };
    for (const Case& c : cases) {
        Listing listing(1);
        Check(listing.Line(c.line, true, false, false, false, c.encoding), c.expected, c.line);
        EXPECT_EQ(listing.context.unix_lines, 1) << c.line;
    }
    // The lines each form leaves refused, and the transcript's reason.
    const struct Refusal {
        UInt32 encoding;
        const char* line;
        const char* reason;
    } refusals[] = {
        {kUTF8, "-rw-r--r--   1 ftp      ftp          1234 2019.11.04    ", kNoItem},
        {kUTF8, "-rw-r--r--   1 ftp      ftp          1234 2019.13.04    x", kUntold},
        {kUTF8, "-rw-r--r--   1 ftp      ftp          1234 11-04  2019", kNoItem},
        {kUTF8, "-rw-r--r--   1 ftp      ftp          1234 13-04  2019 x", kUntold},
        {kUTF8, "100644 1000 1000 531 1117660953", kNoItem},
        {kUTF8, "0100644   500  101   12345    123456789       ", kNoItem},
        {kUTF8, "-rw-r--r-- 1 root root    6 16. Dez., 08:15", kNoItem},
        {kUTF8, "-rw-r--r-- 1 root root    6 16. Dez., 8h15 x", kUntold},
        {kUTF8, "-rw-r--r--   1 JOHN SMITH SYS1 1234 heute 08:15 x", kUntold},
        {kUTF8, "-C--E-----FTP B  QUA1I1      18128       41 Dec 16 08:15", kNoItem},
        {kUTF8, "-C--E-----FTP B  QUA1I1      18128       41 heute 08:15 x", kUntold},
        {kUTF8, "-C--E-----FTP B  QUA1I1      18128       41", kUntold},
        {kEUCKR, "-rw-r--r-- 1 root root    6 12\xBF\xF9 16\xC0\xCF  08:15", kNoItem},
        // Shift-JIS bytes on a UTF-8 connection are no date.
        {kUTF8, "-rw-r--r-- 1 root root    6 2019\x94N11\x8C\x8E 4\x93\xFA old.txt", kUntold},
    };
    for (const Refusal& r : refusals) {
        Listing listing(1);
        const std::string before = GetTranscriptWindow().Text();
        EXPECT_STREQ(listing.Line(r.line, true, false, false, false, r.encoding).name, "") << r.line;
        const std::string written = GetTranscriptWindow().Text().substr(before.size());
        EXPECT_NE(written.find(r.reason), std::string::npos) << r.line << "\n" << written;
    }
    // A mode that is no octal mode of a file (seven digits without the "0", eight digits, an 8)
    // makes no line of the numeric form: the line is a name of no known kind.
    for (const char* line : {"1100644   500  101   12345    123456789       name",
                             "00100644   500  101   12345    123456789       name",
                             "0100648   500  101   12345    123456789       name"}) {
        Listing listing(1);
        const CodedFFname record = listing.Line(line);
        EXPECT_EQ(record.code, kCodedUndetermined) << line;
        EXPECT_EQ(record.size, -1) << line;
        EXPECT_EQ(record.ldate, 0) << line;
        EXPECT_EQ(listing.context.unix_lines, 0) << line;
    }
    // The total before the lines, in those encodings too, names nothing.
    const std::pair<UInt32, const char*> totals[] = {{kShiftJIS, "\x8D\x87\x8C\x76 12"},
                                                     {kEUCKR, "\xC7\xD5\xB0\xE8 12"}};
    for (const auto& total : totals) {
        Listing listing(1);
        EXPECT_STREQ(listing.Line(total.second, true, true, false, false, total.first).name, "")
            << total.second;
    }
}

// Servers that are not Unix but answer LIST, read under the server type that their SYST reply (or
// their first PWD reply) gives.
TEST(ListingParser, ListingsOfServersThatAreNotUnix) {
    // A name "": the line names nothing.
    const ServerLine cases[] = {
        // OS/2: size, attributes, date with years from 1900, time.
        {13,
         "     0           DIR   05-12-97   16:44  PSFONTS",
         {"PSFONTS", kCodedFolder, -1, LocalDate(1997, 5, 12, 16, 44), 0, nullptr, nullptr}},
        {13,
         "  36611      A    04-23-103   10:57  OS2 test1.file",
         {"OS2 test1.file", kCodedFile, 36611, LocalDate(2003, 4, 23, 10, 57), 0, nullptr, nullptr}},
        {1,
         "   612      RHSA   07-28-95   16:45  air_tra1.bag",
         {"air_tra1.bag", kCodedFile, 612, LocalDate(1995, 7, 28, 16, 45), 0, nullptr, nullptr}},
        {1,
         "     0           DIR   01-17-107  12:04  NEW",
         {"NEW", kCodedFolder, -1, LocalDate(2007, 1, 17, 12, 4), 0, nullptr, nullptr}},
        // The month name, the day, a comma and the year before the time.
        {1,
         "Jan 14, 2002  3:10 PM       <DIR>  My Folder",
         {"My Folder", kCodedFolder, -1, LocalDate(2002, 1, 14, 15, 10), 0, nullptr, nullptr}},
        {1,
         "Jan 14, 2002 15:10              1,234  My File.txt",
         {"My File.txt", kCodedFile, 1234, LocalDate(2002, 1, 14, 15, 10), 0, nullptr, nullptr}},
        {1,
         "     1234  Jan 14, 2002 15:10  report.txt",
         {"report.txt", kCodedFile, 1234, LocalDate(2002, 1, 14, 15, 10), 0, nullptr, nullptr}},
        // VxWorks: dashes in the date, seconds in the time, a folder's mark after its name.
        {1,
         "  size          date       time       name",
         {"", kCodedUndetermined, -1, 0, 0, nullptr, nullptr}},
        {1,
         "    512        Jan-30-2002  20:28:26   DOCS        <DIR>",
         {"DOCS", kCodedFolder, -1, LocalDate(2002, 1, 30, 20, 28, 26), 0, nullptr, nullptr}},
        {1,
         "  41472        Feb-14-2002  15:42:50   ARCHIVE.TXT",
         {"ARCHIVE.TXT", kCodedFile, 41472, LocalDate(2002, 2, 14, 15, 42, 50), 0, nullptr, nullptr}},
        // HP NonStop: the header, then name, code, size, date, time, owner, security.
        {1,
         "File         Code             EOF  Last Modification    Owner  RWEP",
         {"", kCodedUndetermined, -1, 0, 0, nullptr, nullptr}},
        {1,
         "ALTERNAT        101          14336  3-Jan-01 12:34:56  255,255 \"oooo\"",
         {"ALTERNAT", kCodedFile, 14336, LocalDate(2001, 1, 3, 12, 34, 56), 0, nullptr, nullptr}},
        // AS/400 object lists: owner, size, date, time, object type, name.
        {19,
         "BAILEYSE     5263360 06/21/97 12:27:39 *FILE     BPTFSAVF",
         {"BPTFSAVF", kCodedFile, 5263360, LocalDate(1997, 6, 21, 12, 27, 39), 0, nullptr, nullptr}},
        {19,
         "QSYS           18944 96/01/12 10:46:53 *DIR       QDLS/",
         {"QDLS", kCodedFolder, -1, LocalDate(1996, 1, 12, 10, 46, 53), 0, nullptr, nullptr}},
        {19,
         "RUDI                 0 21.12.01 12:12:12 *STMF      test file.txt",
         {"test file.txt", kCodedFile, 0, LocalDate(2001, 12, 21, 12, 12, 12), 0, nullptr, nullptr}},
        {19,
         "QPGMR          36864 06/07/97 14:59:49 *DIR       dir/",
         {"dir", kCodedFolder, -1, 0, 0, nullptr, nullptr}}, // June or July: unknown
        {19,
         "QSYS                                   *LIB       QGPL",
         {"QGPL", kCodedFolder, -1, 0, 0, nullptr, nullptr}},
    };
    for (const ServerLine& c : cases) {
        Listing listing(c.serverType);
        Check(listing.Line(c.line), c.expected, c.line);
    }
}

// Listing dates come from the day's offset from UTC rather than a time-zone look-up each: they
// are the calendar's own in every zone, on the days the clocks change (by an hour or half of one)
// too, and follow a change of TZ.
TEST(ListingParser, ListingDatesAreTheCalendarsInEveryZone) {
    struct ZoneReread {
        ~ZoneReread() { tzset(); }
    } reread;
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        ScopedEnvironment tz{{"TZ", zone}};
        tzset();
        for (int day = 0; day < 366; ++day)
            for (const int hour : {0, 1, 2, 3, 12, 23}) {
                // 2024 is a leap year; the 29th of February and the 30th of June of 2023 among them.
                const int year = day < 365 ? 2024 : 2023;
                const int month = day < 365 ? 1 + day / 31 % 12 : 6;
                const int date = day < 365 ? 1 + day % 31 : 30;
                const SInt64 expected = LocalDateToMacSeconds(year, month, date, hour, 30, 15);
                EXPECT_EQ(ListingDate(year, month, date, hour, 30, 15), expected)
                    << zone << " " << year << "-" << month << "-" << date << " " << hour << ":30:15";
            }
    }
}

// DIR listings of Windows servers (IIS, and others in its style), in their date and size forms.
TEST(ListingParser, DOSLinesWithTheYearFirstOrGroupedSizes) {
    const ServerLine cases[] = {
        {11,
         "06-07-05  09:22PM       <DIR>          My Folder",
         {"My Folder", kCodedFolder, -1, LocalDate(2005, 6, 7, 21, 22), 0, nullptr, nullptr}},
        {11,
         "06-07-05  09:22PM            12,345 My File.txt",
         {"My File.txt", kCodedFile, 12345, LocalDate(2005, 6, 7, 21, 22), 0, nullptr, nullptr}},
        {11,
         "06-07-2005  12:01AM        1,234,567 big  file.iso",
         {"big  file.iso", kCodedFile, 1234567, LocalDate(2005, 6, 7, 0, 1), 0, nullptr, nullptr}},
        {11,
         "06-07-05  09:22PM            12.345 Datei.txt",
         {"Datei.txt", kCodedFile, 12345, LocalDate(2005, 6, 7, 21, 22), 0, nullptr, nullptr}},
        // IIS with four-digit years first and a 24-hour clock.
        {11,
         "2005-06-07  21:22       <DIR>          My Folder",
         {"My Folder", kCodedFolder, -1, LocalDate(2005, 6, 7, 21, 22), 0, nullptr, nullptr}},
        {11,
         "2005-06-07  21:22            12,345 My File.txt",
         {"My File.txt", kCodedFile, 12345, LocalDate(2005, 6, 7, 21, 22), 0, nullptr, nullptr}},
        {18,
         "2005-06-07  09:22PM                 5 ce.txt",
         {"ce.txt", kCodedFile, 5, LocalDate(2005, 6, 7, 21, 22), 0, nullptr, nullptr}},
        // Digits that are not a group belong to the name.
        {11,
         "06-07-05  09:22PM                12 ,3456 odd",
         {",3456 odd", kCodedFile, 12, LocalDate(2005, 6, 7, 21, 22), 0, nullptr, nullptr}},
    };
    for (const ServerLine& c : cases) {
        Listing listing(c.serverType);
        Check(listing.Line(c.line), c.expected, c.line);
        EXPECT_EQ(listing.context.unix_lines, 1) << c.line;
        EXPECT_EQ(listing.context.other_lines, 0) << c.line;
    }
}

// VMS writes a name too long for its column alone on a line, and the details on the next,
// indented by some servers and not by others.
TEST(ListingParser, VMSNamesContinuedOnTheNextLine) {
    for (const char* details :
         {"      10/12  3-APR-2002 01:02:03  [G,O]  (RWED,RWED,RE,)",
          "\t10/12  3-APR-2002 01:02:03  [G,O]  (RWED,RWED,RE,)",
          "10/12  3-APR-2002 01:02:03  [G,O]  (RWED,RWED,RE,)", "10  3-APR-2002 01:02:03  [G,O]"}) {
        Listing listing(2);
        const std::vector<CodedFFname> entries =
            listing.Text(std::string("Directory DISK$USER:[USER.HOME]\r\n"
                                     "A_NAME_TOO_LONG_FOR_ITS_COLUMN.TXT;2\r\n") +
                         details +
                         "\r\nA_FOLDER_NAME_TOO_LONG_FOR_ITS_COLUMN.DIR;1\r\n"
                         "1/3  4-MAY-2003 05:06:07  [G,O]  (RWE,RWE,RE,E)\r\n"
                         "B.TXT;1  1/3  4-MAY-2003 05:06:07  [G,O]  (RWED,RWED,RE,)\r\n"
                         "Total of 3 files, 12/18 blocks.\r\n");
        ASSERT_EQ(entries.size(), 3u) << details;
        Check(entries[0],
              {"A_NAME_TOO_LONG_FOR_ITS_COLUMN.TXT", kCodedFile, -1, LocalDate(2002, 4, 3, 1, 2, 3), 0,
               "[G,O]", nullptr},
              details);
        Check(entries[1],
              {"[.A_FOLDER_NAME_TOO_LONG_FOR_ITS_COLUMN]", kCodedFolder, -1, LocalDate(2003, 5, 4, 5, 6, 7),
               0, "[G,O]", nullptr},
              details);
        EXPECT_STREQ(entries[2].name, "B.TXT") << details;
    }
    // A name whose details never came stays out; the next entry keeps its own.
    Listing listing(2);
    const std::vector<CodedFFname> entries =
        listing.Text("LONELY.TXT;1\r\nB.TXT;1  1/3  4-MAY-2003 05:06:07  [G,O]  (RWED,RWED,RE,)\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].name, "B.TXT");
    EXPECT_EQ(entries[0].ldate, LocalDate(2003, 5, 4, 5, 6, 7));
}

// The size field as a whole: in groups it is exact; in units ("ls -h") it is no byte count, and
// the size is unknown rather than a wrong number taken from its last digits.
TEST(ListingParser, UnixSizesInGroupsOrUnits) {
    struct Case {
        const char* line;
        const char* name;
        SInt64 size;
    } cases[] = {
        {"-rw-r--r-- 1 u g 33.5k Jun  7 21:22 My Report.pdf", "My Report.pdf", -1},
        {"-rw-r--r--    1 ftp      ftp          1.2M 2005-06-07 21:22 big.iso", "big.iso", -1},
        {"-rw-r--r-- 1 u g 33,5K Jun  7 21:22 Bericht.pdf", "Bericht.pdf", -1},
        {"-rw-r--r-- 1 u g 4KiB Jun  7 21:22 small", "small", -1},
        {"-rw-r--r-- 1 u g 33.5k late", "late", -1},
        {"-rw-r--r-- 1 u g 12,345 Jun  7 21:22 My Report.pdf", "My Report.pdf", 12345},
        {"-rw-r--r-- 1 u g 1'234'567 Jun  7 21:22 big.iso", "big.iso", 1234567},
        {"-rw-r--r-- 1 u g 12,345 2005-06-07 21:22 My Report.pdf", "My Report.pdf", 12345},
        // A device's major and minor numbers: the minor stands in the size's place.
        {"crw-rw-rw- 1 root root 1, 3 Jun  7 21:22 null", "null", 3},
    };
    for (const Case& c : cases) {
        Listing listing(1);
        const CodedFFname record = listing.Line(c.line);
        EXPECT_STREQ(record.name, c.name) << c.line;
        EXPECT_EQ(record.size, c.size) << c.line;
        EXPECT_EQ(record.code, kCodedFile) << c.line;
    }
    Listing listing(1);
    Check(listing.Line("drwxr-xr-x 2 u g 4.0K Jun  7  2005 My Folder"),
          {"My Folder", kCodedFolder, -1, LocalDate(2005, 6, 7), 0755, "u", "g"}, "folder");
}

TEST(ListingParser, OtherServerForms) {
    struct Case {
        SInt32 serverType;
        const char* line;
        bool mlst;
        bool mlstReply;
        Expected expected;
    } cases[] = {
        // MLST facts: the single-item reply names the path it was asked about.
        {1,
         " type=file;size=1234;modify=20240102030405;UNIX.mode=0644; /home/u/f.txt",
         true,
         true,
         {"/home/u/f.txt", kCodedFile, 1234, parse_ftp_timestamp("20240102030405"), 0644, nullptr, nullptr}},
        {1,
         " Type=dir;Modify=20240102030405.123;perm=el; docs",
         false,
         true,
         {"docs", kCodedFolder, -1, parse_ftp_timestamp("20240102030405"), 0, nullptr, nullptr}},
        // EPLF
        {1,
         "+i8388621.29609,m824255902,/,\tdev",
         false,
         false,
         {"dev", kCodedFolder, -1, 824255902 + kMacSecondsOfUnixEpoch, 0, nullptr, nullptr}},
        {1,
         "+i8388621.44468,m839956783,r,s10376,up644,\tRFCEPLF",
         false,
         false,
         {"RFCEPLF", kCodedFile, 10376, 839956783 + kMacSecondsOfUnixEpoch, 0644, nullptr, nullptr}},
        // DOS and Windows NT
        {11,
         "01-02-03  04:05PM       <DIR>          d",
         false,
         false,
         {"d", kCodedFolder, -1, LocalDate(2003, 1, 2, 16, 5), 0, nullptr, nullptr}},
        {11,
         "12-31-99  12:00AM                 1234 file name.txt",
         false,
         false,
         {"file name.txt", kCodedFile, 1234, LocalDate(1999, 12, 31, 0, 0), 0, nullptr, nullptr}},
        {18,
         "07-04-2010  11:15AM                   99 x.bin",
         false,
         false,
         {"x.bin", kCodedFile, 99, LocalDate(2010, 7, 4, 11, 15), 0, nullptr, nullptr}},
        // VMS
        {2,
         "SUB.DIR;1   1/3   2-MAR-2001 10:11:12  [GROUP,OWNER]  (RWE,RWE,RE,E)",
         false,
         false,
         {"[.SUB]", kCodedFolder, -1, LocalDate(2001, 3, 2, 10, 11, 12), 0, "[GROUP,OWNER]", nullptr}},
        {2,
         "README.TXT;3  5/6  2-MAR-2001 10:11  [U]  (RWED,RWED,RE,)",
         false,
         false,
         {"README.TXT", kCodedFile, -1, LocalDate(2001, 3, 2, 10, 11), 0, "[U]", nullptr}},
        {2,
         "NOTIME.TXT;1  1/3  4-JUL-1999 [OWNER]",
         false,
         false,
         {"NOTIME.TXT", kCodedFile, -1, LocalDate(1999, 7, 4), 0, "[OWNER]", nullptr}},
        // NetWare
        {13,
         "d [RWCEAFMS] admin                 512 Jan 01 12:00 SYSTEM",
         false,
         false,
         {"SYSTEM", kCodedFolder, -1, RecentDate(1, 1, 12, 0), 0, "admin", nullptr}},
        {13,
         "- [R----F--] jdoe                 2048 Mar 15  2001 file.nlm",
         false,
         false,
         {"file.nlm", kCodedFile, 2048, LocalDate(2001, 3, 15), 0, "jdoe", nullptr}},
        // VM/CMS: file name and type joined; records times record length.
        {4,
         "PROFILE  EXEC     V         80         10          1 2002-08-01 12:34:56 -",
         false,
         false,
         {"PROFILE.EXEC", kCodedFile, 800, LocalDate(2002, 8, 1, 12, 34, 56), 0, nullptr, nullptr}},
        // TCP/Connect II marks folders with a slash.
        {7, "folder/", false, false, {"folder", kCodedFolder, -1, 0, 0, nullptr, nullptr}},
        {7, "file", false, false, {"file", kCodedFile, -1, 0, 0, nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        Listing listing(c.serverType);
        Check(listing.Line(c.line, true, false, c.mlst, c.mlstReply), c.expected, c.line);
    }
}

TEST(ListingParser, WholeListings) {
    {
        // "total" goes, and so does the last line's missing line end.
        Listing listing(1);
        const std::vector<CodedFFname> entries =
            listing.Text("total 12\r\n-rw-r--r-- 1 u g 1 Jan  1 12:00 a\r\n"
                         "drwxr-xr-x 2 u g 4096 Jan  1 12:00 .\r\ndrwxr-xr-x 2 u g 4096 Jan  1 12:00 ..\r\n"
                         "-rw-r--r-- 1 u g 2 Jan  1 12:00 last");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_STREQ(entries[0].name, "a");
        EXPECT_STREQ(entries[1].name, "last");
        EXPECT_EQ(entries[1].size, 2);
        EXPECT_FALSE(listing_is_not_unix(listing.context));
    }
    for (const char* total : {"totalt 3", "totale 3", "Gesamt 3"}) {
        Listing listing(1);
        EXPECT_STREQ(listing.Line(total, true, true).name, "") << total;
        EXPECT_STREQ(listing.Line(total, true, false).name, total) << "only the first line is a total";
    }
    {
        // VMS: the header, a name split over two lines, the total.
        Listing listing(2);
        const std::vector<CodedFFname> entries =
            listing.Text("Directory DISK$USER:[USER.HOME]\r\n"
                         "VERYLONGFILENAME.TXT;2\r\n"
                         "      10/12  3-APR-2002 01:02:03  [G,O]  (RWED,RWED,RE,)\r\n"
                         "A.DIR;1  1/3  4-MAY-2003 05:06:07  [G,O]  (RWE,RWE,RE,E)\r\n"
                         "Total of 2 files, 11/15 blocks.\r\n");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_STREQ(entries[0].name, "VERYLONGFILENAME.TXT");
        EXPECT_EQ(entries[0].code, kCodedFile);
        EXPECT_EQ(entries[0].ldate, LocalDate(2002, 4, 3, 1, 2, 3));
        EXPECT_EQ(Interned(entries[0].ownerindex), "[G,O]");
        EXPECT_STREQ(entries[1].name, "[.A]");
    }
    {
        // VMS names lowered, versions kept on request.
        Listing listing(2);
        CodedFFname record;
        std::strcpy(record.name, "README.TXT;3  5/6  2-MAR-2001 10:11  [U]  (RWED)");
        parse_listing_line(&listing.context, &record, true, false, kUTF8, true, false, false, false);
        EXPECT_STREQ(record.name, "readme.txt;3");
    }
    {
        // A server taken for Unix that sends no long listing.
        Listing listing(1);
        const std::vector<CodedFFname> entries = listing.Text("a\nb\nc\nd\ne\nf\n");
        EXPECT_EQ(entries.size(), 6u);
        EXPECT_EQ(entries[0].code, kCodedUndetermined);
        EXPECT_TRUE(listing_is_not_unix(listing.context));
        reset(listing.context);
        EXPECT_FALSE(listing_is_not_unix(listing.context));
    }
    {
        // A first line saying the listing is not available resets the server type.
        Listing listing(1);
        listing.Line("LIST not available on this server", true, true);
        EXPECT_EQ(listing.serverType, ServerType::Unclassified);
    }
}

TEST(ListingParser, NamesAreInTheListingsEncodingAndMayLoseOneLeadingSpace) {
    Listing listing(1);
    EXPECT_STREQ(
        listing.Line("-rw-r--r-- 1 u g 1 Jan  1 12:00 caf\xE9", true, false, false, false, kLatin1).name,
        "caf\xC3\xA9");
    // A name the listing's encoding cannot read keeps its bytes, so that it still names its item:
    // "caf" and the kept byte E9 (U+DCE9).
    EXPECT_STREQ(listing.Line("-rw-r--r-- 1 u g 1 Jan  1 12:00 caf\xE9").name, "caf\xED\xB3\xA9");
    // So do facts (in UTF-8 whatever the encoding), and a name whose kept bytes no longer fit is
    // refused rather than cut.
    EXPECT_STREQ(listing.Line("type=file;size=1; caf\xE9", true, false, true, false, kLatin1).name,
                 "caf\xED\xB3\xA9");
    const std::string before = GetTranscriptWindow().Text();
    EXPECT_STREQ(listing.Line("-rw-r--r-- 1 u g 1 Jan  1 12:00 " + std::string(200, '\xE9')).name, "");
    EXPECT_NE(GetTranscriptWindow().Text().find("the name is too long", before.size()), std::string::npos);
    EXPECT_STREQ(listing.Line("-rw-r--r-- 1 u g 1 Jan  1 12:00  lead").name, " lead");
    ScopedPreference<bool> ignore(IgnoreLeadingFilenameSpace, true);
    EXPECT_STREQ(listing.Line("-rw-r--r-- 1 u g 1 Jan  1 12:00  lead").name, "lead");
}

// Names from a server never act as paths: whatever the line, the entry is one path component or
// nothing.
TEST(ListingParser, HostileLinesYieldNoPathLikeName) {
    const std::string longName(600, 'x');
    struct Case {
        SInt32 serverType;
        bool detailed;
        std::string line;
        const char* name; // what is left of it
    } cases[] = {
        {1, true, "-rw-r--r-- 1 u g 5 Jan  1 12:00 ../../etc/passwd", ""},
        {1, true, "-rw-r--r-- 1 u g 5 Jan  1 12:00 ..", ""},
        {1, true, "drwxr-xr-x 1 u g 5 Jan  1 12:00 .", ""},
        {1, true, "lrwxrwxrwx 1 u g 5 Jan  1 12:00 ../up -> /etc", ""},
        {1, true, "lrwxrwxrwx 1 u g 5 Jan  1 12:00 x -> /etc/passwd", "x"},
        {1, true, "-rw-r--r-- 1 u g 5 Jan  1 12:00 evil\rname", ""},
        {1, true, "-rw-r--r-- 1 u g 5 Jan  1 12:00 evil\nname", ""},
        {1, true, "-rw-r--r-- 1 u g 5 Jan  1 12:00 \x1B[31mred\x07", "\x1B[31mred\x07"},
        {1, true, "+i1,r,\t../x", ""},
        {1, true, " ->  -> /a/b/..", ""},
        {1, false, "a/b", ""},
        {1, false, "..", ""},
        {0, false, "/abs", ""},
        {2, true, "A/B.TXT;1  1/3  2-MAR-2001 10:11  [U]  (RWED)", ""},
        {11, true, "01-02-03  04:05PM  12 ..\\..\\boot.ini", ""},
        {11, true, "01-02-03  04:05PM  12 C:evil", ""},
        {10, false, "\\abs", ""},
        {11, true, "01-02-03  04:05PM  12 back\\slash", ""},
        {1, true, "-rw-r--r-- 1 u g 5 Jan  1 12:00 back\\slash", "back\\slash"}, // "\" is a name byte on Unix
        {1, true, "-rw-r--r-- 1 u g 5 Jan  1 12:00 " + longName, nullptr},
        {1, true, "-rw-r--r-- 1 u g 99999999999999999999999999 Jan  1 12:00 huge", "huge"},
        {1, true, "-rw-r--r-- 1 u g 5 Jan 99 12:00 bad", nullptr},
        {2, true, "X.TXT;1 1/3 99-ZZZ-99999 99:99:99 [U]", nullptr},
        {4, true, "A B 99999999999999 99999999999999 1 99 99 99 99:99:99", nullptr},
        {1, true, "-", nullptr},
        {1, true, "l", nullptr},
        {13, true, "d [RWCEAFMS]", nullptr},
    };
    for (const Case& c : cases) {
        Listing listing(c.serverType);
        const CodedFFname record = listing.Line(c.line, c.detailed);
        const std::string name = record.name;
        EXPECT_LE(name.size(), kCodedNameMaxLength);
        EXPECT_EQ(name.find_first_of("/\r\n"), std::string::npos) << c.line;
        EXPECT_NE(name, "..");
        EXPECT_NE(name, ".");
        if (c.name) {
            EXPECT_EQ(name, c.name) << c.line;
        }
    }

    // A refusal says so in the transcript, its control bytes written out.
    const std::string before = GetTranscriptWindow().Text();
    Listing(1).Line("-rw-r--r-- 1 u g 5 Jan  1 12:00 a\rb");
    const std::string written = GetTranscriptWindow().Text().substr(before.size());
    EXPECT_NE(written.find("Listing entry \"a\\x0Db\" skipped: the name holds a line end"), std::string::npos)
        << written;
}

TEST(ListingParser, LinesAreLoadedWholeOrNotAtAll) {
    CodedFFname record;
    EXPECT_FALSE(load_listing_line(&record, std::string("evil\0/../x", 10)));
    EXPECT_FALSE(load_listing_line(&record, std::string(512, 'x')));
    ASSERT_TRUE(load_listing_line(&record, std::string(511, 'x')));
    EXPECT_EQ(std::strlen(record.name), 511u);

    // Line ends in any form, split anywhere; the unfinished last line comes at the end.
    ListingLineSplitter splitter;
    std::vector<std::string> lines = splitter.Add("a\r\nb\rc\n\nd\r", 10);
    const std::vector<std::string> more = splitter.Add("\ne", 2);
    lines.insert(lines.end(), more.begin(), more.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(splitter.Finish().value_or("none"), "e");
    EXPECT_FALSE(splitter.Finish());
}

} // namespace
