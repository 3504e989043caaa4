// The forms in which FTP servers write the dates and the whole lines of their listings, as rows of
// patterns: the listing parser (ListingParser.h) tries the rows in turn, so that a new form is a
// new row rather than a new branch. A pattern is read character by character:
//
//   ' '  one or more blanks            '~'  any number of blanks
//   '_'  one blank that pads a column, where two blanks stand
//   '^'  the same, but only where two blanks stand (else nothing)
//   '='  the blanks that pad a column, all but the last (the one before the name)
//   '%'  an optional "."               '[...]'  the text inside, or nothing
//   'D'  a day, 1 to 31                'N'  a month's number, 1 to 12
//   'M'  a month's name in one of the languages servers print (its "." or "," after it)
//   'Y'  a year of four digits         'y'  a year of two digits
//   'O'  a year counted from 1900, of two or three digits
//   'E'  three numbers that make a date, with "-", "/" or "." between them: the year first when it
//        has four digits or cannot be a day, else last; with dots the day comes first; otherwise
//        the number above 12 is the day, and where neither is, the date is unknown
//   'T'  a time: "21:22", "21.22", "21:22:33", "21:22:33.000000000 +0200"; "24:00" is midnight
//   'U'  a time as seconds since 1970, of nine or ten digits
//   'd'  a date in any form of the date rows (MatchListingDate)
//   'P'  an optional "am" or "pm" after blanks
//   'L'  one letter (a byte of a letter in another script counts)
//   'S'  a size, its digits in groups or not   'Z'  a size, or "<DIR>" for a folder
//   'A'  OS/2 attributes ("A", "RHSA", "DIR" for a folder)
//   'K'  an AS/400 object type ("*DIR", "*FILE")
//   'F'  a mainframe product's flags and protocol ("-C--E-----FTP")
//   'o'  a mode in octal, of three to six digits, or six after a "0" (the kind from its type bits,
//        when it has them)
//   'u'  the owner: a word         'g'  the group: a word
//   'W'  a word, not read          'n'  the name: one word
//   '*'  the name: the rest of the line   '+'  the same, with a folder's "<DIR>" after it
//   '$'  the name as a long listing gives it: all after one blank, its own leading blanks kept;
//        a line that ends before it matches, but names nothing and is refused
//   '#'  the same, but in a line whose fields two blanks or more part somewhere, all the blanks
//        before the name pad its column
//   '?'  the line matches, but where its name begins cannot be told: it is refused
//   '!'  the line is a header: it names no item      'text'  the text itself
//   any other character stands for itself (bytes of UTF-8 among them).
#pragma once

#include <string>

#include "Platform/MacTypes.h"
#include "Utilities/ServerTypes.h"

// What a form read. A date that cannot be read, or whose day and month cannot be told apart,
// leaves ldate 0 although the form matched.
struct ListingFormReading {
    bool matched = false;
    size_t end = 0; // after the form's last character
    SInt64 ldate = 0;
    SInt64 size = -1;
    SInt16 code = -1;                                  // kCodedUndetermined
    size_t nameStart = std::string::npos, nameEnd = 0; // the name, when the form holds one
    bool header = false;
    const char* refusal = nullptr; // why a line of the form names no item (a transcript line)
    UInt32 permissions = 0;        // with kPermissionsKnown, when the form holds a mode
    size_t ownerStart = std::string::npos, ownerEnd = 0, groupStart = std::string::npos, groupEnd = 0;
};

// The local date and time as Mac seconds, or 0 outside the limits a listing date may take.
SInt64 ListingDate(SInt64 year, SInt64 month, SInt64 day, SInt64 hour, SInt64 minute, SInt64 second);
// Years written with two digits: below 40 in this century, else in the last.
SInt64 FullYear(SInt64 year);

// The date of a long listing at pos, which begins a word: the first form of the date rows that
// matches there; its end is where the form's last token ends. On a connection whose encoding is
// not UTF-8, a date whose words hold bytes of another script (a Shift-JIS "年", an EUC-KR "월")
// is read in that encoding: its words are decoded and matched as UTF-8, the end mapped back to
// the line's bytes.
ListingFormReading MatchListingDate(const std::string& line, size_t pos, UInt32 encoding);

// A mode written in octal at pos ("100644", "0100644", "0755", "644"), three to six digits (or a
// "0" and six) that a blank ends: the permissions, and the kind from the type bits that a mode of
// five or six digits holds (kCodedUndetermined without them); end is left after it. False when
// there is none.
bool ReadOctalMode(const std::string& line, size_t pos, size_t& end, UInt32& permissions, SInt16& code);

// A whole line of a server that is not Unix but answers LIST (OS/2, VxWorks, HP NonStop, AS/400
// and others, and the numeric listings of Unix-like ones), read by the rows that the server type
// selects; not matched when none fits.
ListingFormReading MatchListingLine(const std::string& line, ServerType serverType);
