#include "Protocols/ListingForms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "Protocols/CodedFFname.h"
#include "Utilities/MacTime.h"
#include "Utilities/TextConversions.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

namespace {

// Month names as the C libraries of the servers print them, a row a language: the abbreviations
// that "ls" writes, then the full names, each in the months' order, in lower case and without
// their dot. No name stands for two months.
const char* const kMonthNames[] = {
    // English
    "jan feb mar apr may jun jul aug sep oct nov dec",
    "january february march april may june july august september october november december",
    // French
    "janv févr mars avril mai juin juil août sept oct nov déc",
    "janvier février mars avril mai juin juillet août septembre octobre novembre décembre",
    // Spanish
    "ene feb mar abr may jun jul ago sep oct nov dic",
    "enero febrero marzo abril mayo junio julio agosto septiembre octubre noviembre diciembre",
    // Italian
    "gen feb mar apr mag giu lug ago set ott nov dic",
    "gennaio febbraio marzo aprile maggio giugno luglio agosto settembre ottobre novembre dicembre",
    // Dutch
    "jan feb mrt apr mei jun jul aug sep okt nov dec",
    "januari februari maart april mei juni juli augustus september oktober november december",
    // Portuguese
    "jan fev mar abr mai jun jul ago set out nov dez",
    "janeiro fevereiro março abril maio junho julho agosto setembro outubro novembro dezembro",
    // Polish
    "sty lut mar kwi maj cze lip sie wrz paź lis gru",
    "stycznia lutego marca kwietnia maja czerwca lipca sierpnia września października listopada grudnia",
    // Russian
    "янв фев мар апр мая июн июл авг сен окт ноя дек",
    "января февраля марта апреля мая июня июля августа сентября октября ноября декабря",
    // Swedish
    "jan feb mar apr maj jun jul aug sep okt nov dec",
    "januari februari mars april maj juni juli augusti september oktober november december",
    // Czech
    "led úno bře dub kvě čen čec srp zář říj lis pro",
    "ledna února března dubna května června července srpna září října listopadu prosince",
    // Danish
    "jan feb mar apr maj jun jul aug sep okt nov dec",
    "januar februar marts april maj juni juli august september oktober november december",
    // Norwegian
    "jan feb mars april mai juni juli aug sep okt nov des",
    "januar februar mars april mai juni juli august september oktober november desember",
    // Finnish
    "tammi helmi maalis huhti touko kesä heinä elo syys loka marras joulu",
    ("tammikuu helmikuu maaliskuu huhtikuu toukokuu kesäkuu heinäkuu elokuu syyskuu lokakuu "
     "marraskuu joulukuu"),
    // Hungarian
    "jan febr márc ápr máj jún júl aug szept okt nov dec",
    "január február március április május június július augusztus szeptember október november december",
    // German
    "jan feb mär apr mai jun jul aug sep okt nov dez",
    "januar februar märz april mai juni juli august september oktober november dezember",
};

// The date rows of long listings, after the size. Where two rows could match at one place, the
// longer comes first.
const char* const kDateForms[] = {
    // English order: "Jun  7 21:22", "Jun  7  2005", "Jun 7,2005 9:22 pm", and month names of
    // other languages in that order ("dic 16 08:15", "des.  16 08:15", "дек 16 08:15").
    "M D T",
    "M D Y",
    "M D,~Y TP",
    "M D,~Y",
    // The day first: "16. Dez 08:15", "16 déc.  08:15", "16. pro 08.15"; a year stands in a column
    // as wide as a time, padded after it by some locales ("4. Nov 2019  name").
    "D% M T",
    "D% M Y^",
    // The month's dot and a comma before the time, as some German "ls" print it: "16. Dez., 08:15".
    "D% M, T",
    // "07-jun-05 21:22", "01-Jan-2007 12:00"
    "D-M-y T",
    "D-M-Y T",
    "D-M-y",
    "D-M-Y",
    // Numbers with the year: "2005-06-07 21:22:33", "2005.06.07 21:22", "2005/06/07",
    // "06-07-2005 21:22", "17.05.2006 03:26"; the date alone is padded to the width of a time.
    "E T",
    // A dotted date with the year first and no time, in a column that its server pads with more
    // blanks than one ("2019.11.04    report.txt"): the blanks are the column's, not the name's.
    "Y.N.D=",
    "E_",
    // Month and day as numbers without the year: "06-07 21:22", "16.12. 08:15", "3 29 03:26".
    "N-D T",
    // The same with a year in place of the time: "06-07  2005".
    "N-D Y",
    "D.N. T",
    "D.N. ~Y",
    "N D T",
    // East-Asian locales: "12月 16 08:15", "11月  4  2019", "12월 16일  08:15", "12월 16 08:15",
    // "2019년 11월  4일", "12月16日 08:15", "2019年11月 4日".
    "N\xE6\x9C\x88 D T",
    "N\xE6\x9C\x88 D Y",
    "N\xEC\x9B\x94 D\xEC\x9D\xBC T",
    "N\xEC\x9B\x94 D T",
    "N\xEC\x9B\x94 D Y",
    "Y\xEB\x85\x84 N\xEC\x9B\x94 D\xEC\x9D\xBC",
    "N\xE6\x9C\x88~D\xE6\x97\xA5 T",
    "Y\xE5\xB9\xB4N\xE6\x9C\x88~D\xE6\x97\xA5",
    // The month, the day and the year each followed by signs in a two-byte encoding.
    "~NLLLL ~DLL YLL",
};

enum class Scope {
    UnixLike, // the lines of Unix-like servers that hold no Unix mode
    OS400,
};

struct LineForm {
    Scope scope;
    const char* pattern;
};

const LineForm kLineForms[] = {
    // OS/2: size, attributes, date (years from 1900) and time, the name.
    // "     0           DIR   05-12-97   16:44  PSFONTS", "  36611      A    04-23-103   10:57  OS2 a.b"
    {Scope::UnixLike, "~S[ A] N-D-O T *"},
    // VxWorks: size, the date with dashes, the time with seconds, the name and a folder's mark.
    {Scope::UnixLike, "~S M-D-Y T +"},
    {Scope::UnixLike, "~'size' 'date' 'time' 'name'!"},
    // The month, the day, a comma and the year before the time, the size or "<DIR>" before or
    // after them.
    {Scope::UnixLike, "M D,~Y TP Z *"},
    {Scope::UnixLike, "~Z M D,~Y TP *"},
    // Numeric listings: an octal mode, owner, group, size, and the time as seconds since 1970.
    // "100644 1000 1000 531 1117660953 README", "0100644   500  101   12345    123456789    name"
    {Scope::UnixLike, "o u g S U#"},
    // Mainframe file-transfer products: flags and the protocol, the batch's status, the mailbox
    // that owns it, the batch number, then the size, a date of the long listings and the name.
    // "-C--E-----FTP B  QUA1I1      18128       41 Aug 12 13:56 QUADTEST"; with a date not
    // known, where the name begins cannot be told.
    {Scope::UnixLike, "F W u W S d$"},
    {Scope::UnixLike, "F W u W S~?"},
    // HP NonStop: name, file code, size, date, time, owner and security.
    {Scope::UnixLike, "n W S D-M-y T W"},
    {Scope::UnixLike, "'File' 'Code' 'EOF'!"},
    // AS/400 object lists: owner (blank for an anonymous login), size, date, time, object type,
    // name; objects without a size or a date leave them blank.
    {Scope::OS400, "~[W ][S ]E T K *"},
    {Scope::OS400, "~W K *"},
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
char At(const std::string& s, size_t i) {
    return i < s.size() ? s[i] : '\0';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (static_cast<unsigned char>(c) & 0x80);
}

// Lower case for the scripts of the month names: ASCII, Latin-1 and Cyrillic.
std::string Folded(const std::string& word) {
    std::string folded = word;
    for (size_t i = 0; i < folded.size(); ++i) {
        unsigned char& c = reinterpret_cast<unsigned char&>(folded[i]);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c + 32);
        } else if (i + 1 < folded.size()) {
            unsigned char& next = reinterpret_cast<unsigned char&>(folded[i + 1]);
            if (c == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
                next = static_cast<unsigned char>(next + 0x20);
            } else if (c == 0xD0 && next >= 0x90 && next <= 0x9F) {
                next = static_cast<unsigned char>(next + 0x20);
            } else if (c == 0xD0 && next >= 0xA0 && next <= 0xAF) {
                c = 0xD1;
                next = static_cast<unsigned char>(next - 0x20);
            }
            if (c >= 0xC0)
                ++i;
        }
    }
    return folded;
}

int MonthNamed(const std::string& word) {
    static const std::vector<std::pair<std::string, int>> index = [] {
        std::vector<std::pair<std::string, int>> names;
        for (const char* row : kMonthNames) {
            int month = 1;
            for (const char* name = row; *name; ++month) {
                const char* end = std::strchr(name, ' ');
                end = end ? end : name + std::strlen(name);
                names.emplace_back(std::string(name, end), month);
                name = *end ? end + 1 : end;
            }
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }();
    const std::string folded = Folded(word);
    const auto found = std::lower_bound(index.begin(), index.end(), std::make_pair(folded, 0));
    return found != index.end() && found->first == folded ? found->second : 0;
}

// The calendar's conversions cost a time-zone look-up each, too much for a listing of many
// thousand lines: the parser keeps what they gave. The year for a minute,
int CurrentYear() {
    thread_local SInt64 validUntil = 0;
    thread_local int year = 0;
    const SInt64 now = GetCurrentMacSeconds();
    if (now >= validUntil || now < validUntil - 60) {
        DateTimeRec fields;
        GetCurrentDateTimeRec(&fields);
        year = fields.year;
        validUntil = now + 60;
    }
    return year;
}

// the days since 1904-01-01 by the proleptic Gregorian calendar,
SInt64 DaysSince1904(SInt64 year, SInt64 month, SInt64 day) {
    year -= month <= 2;
    const SInt64 era = (year >= 0 ? year : year - 399) / 400;
    const SInt64 yearOfEra = year - era * 400;
    const SInt64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const SInt64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + 24107; // 1970-01-01 is day 24107
}

SInt64 UTCMacSeconds(SInt64 year, SInt64 month, SInt64 day, SInt64 hour, SInt64 minute, SInt64 second) {
    return DaysSince1904(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// and the offset of local time from UTC for a day whose offset stays the same all day (none
// for a day on which it changes).
boost::optional<SInt64> LocalOffsetOfDay(SInt64 year, SInt64 month, SInt64 day) {
    struct Entry {
        SInt64 days = -1;
        boost::optional<SInt64> offset;
    };
    thread_local Entry cache[64];
    // A new time zone (TZ set anew) makes every entry stale.
    thread_local std::string zone;
    const char* const tz = std::getenv("TZ");
    if (zone != (tz ? tz : "-")) {
        zone = tz ? tz : "-";
        std::fill(std::begin(cache), std::end(cache), Entry());
    }
    const SInt64 days = DaysSince1904(year, month, day);
    Entry& entry = cache[size_t(days) % 64];
    if (entry.days != days) {
        const SInt64 start = LocalDateToMacSeconds(int(year), int(month), int(day), 0, 0, 0) -
                             UTCMacSeconds(year, month, day, 0, 0, 0);
        const SInt64 end = LocalDateToMacSeconds(int(year), int(month), int(day), 23, 59, 59) -
                           UTCMacSeconds(year, month, day, 23, 59, 59);
        entry.days = days;
        entry.offset = start == end ? boost::optional<SInt64>(start) : boost::none;
    }
    return entry.offset;
}

// What the tokens of a form read, before it becomes a date.
struct Fields {
    SInt64 year = -1, month = 0, day = 0, hour = -1, minute = 0, second = 0;
    bool zoned = false;
    SInt64 zoneSeconds = 0; // east of UTC
    int half = 0;           // 1 am, 2 pm
    bool unclear = false;   // numbers whose order cannot be told
    bool dated = false;
    SInt64 size = -1;
    SInt16 code = kCodedUndetermined;
    size_t nameStart = std::string::npos, nameEnd = 0;
    bool header = false;
    const char* refusal = nullptr;
    SInt64 wholeDate = -1; // a date read whole, as Mac seconds (0: unknown)
    UInt32 permissions = 0;
    size_t ownerStart = std::string::npos, ownerEnd = 0, groupStart = std::string::npos, groupEnd = 0;
};

// The run of digits at pos, at most max of them (more: none); count is how many.
bool Number(const std::string& s, size_t pos, size_t minDigits, size_t maxDigits, SInt64& value,
            size_t& count) {
    count = 0;
    value = 0;
    while (IsDigit(At(s, pos + count))) {
        if (++count > maxDigits)
            return false;
        value = value * 10 + (s[pos + count - 1] - '0');
    }
    return count >= minDigits;
}

// Day and month of two numbers whose order the form does not fix: the one above 12 is the day.
bool DayAndMonth(SInt64 first, SInt64 second, bool dayFirst, Fields& f) {
    if (first < 1 || second < 1 || first > 31 || second > 31 || (first > 12 && second > 12))
        return false;
    if (dayFirst || first > 12) {
        f.day = first;
        f.month = second;
    } else if (second > 12 || first == second) {
        f.month = first;
        f.day = second;
    } else {
        f.month = first;
        f.day = second;
        f.unclear = true;
    }
    return f.month <= 12;
}

// Three numbers of a date: the year first when it has four digits or cannot be a day, else last;
// day first where dots stand between them, as the countries that write dots do.
bool NumericDate(const std::string& s, size_t& pos, Fields& f) {
    SInt64 a, b, c;
    size_t na, nb, nc;
    if (!Number(s, pos, 1, 4, a, na))
        return false;
    const char separator = At(s, pos + na);
    if (separator != '-' && separator != '/' && separator != '.')
        return false;
    if (!Number(s, pos + na + 1, 1, 2, b, nb) || At(s, pos + na + 1 + nb) != separator ||
        !Number(s, pos + na + nb + 2, 1, 4, c, nc))
        return false;
    if (na == 4 || (na == 2 && nc <= 2 && a > 31 && separator != '.')) {
        if (nc > 2 || b < 1 || b > 12 || c < 1 || c > 31)
            return false;
        f.year = na == 4 ? a : FullYear(a);
        f.month = b;
        f.day = c;
    } else {
        if (na > 2 || (nc != 4 && nc != 2) || !DayAndMonth(a, b, separator == '.', f))
            return false;
        f.year = nc == 4 ? c : FullYear(c);
    }
    f.dated = true;
    pos += na + nb + nc + 2;
    return true;
}

// A time of day; after seconds, their fraction and the time-zone offset that "ls --full-time"
// writes.
bool Clock(const std::string& s, size_t& pos, Fields& f) {
    SInt64 hour, minute;
    size_t n, m;
    if (!Number(s, pos, 1, 2, hour, n))
        return false;
    const char separator = At(s, pos + n);
    if ((separator != ':' && separator != '.') || !Number(s, pos + n + 1, 2, 2, minute, m))
        return false;
    size_t at = pos + n + 3;
    SInt64 second = 0;
    if (At(s, at) == ':' && Number(s, at + 1, 2, 2, second, m)) {
        at += 3;
        if (At(s, at) == '.' && IsDigit(At(s, at + 1)))
            for (++at; IsDigit(At(s, at)); ++at) {
            }
        const char sign = At(s, at + 1);
        SInt64 zone;
        if (At(s, at) == ' ' && (sign == '+' || sign == '-') && Number(s, at + 2, 4, 4, zone, m) &&
            IsBlank(At(s, at + 6)) && zone / 100 <= 23 && zone % 100 <= 59) {
            f.zoned = true;
            f.zoneSeconds = (sign == '-' ? -1 : 1) * ((zone / 100) * 3600 + (zone % 100) * 60);
            at += 6;
        }
    }
    if (minute > 59 || second > 59 || hour > 24 || (hour == 24 && (minute || second)))
        return false;
    f.hour = hour;
    f.minute = minute;
    f.second = second;
    pos = at;
    return true;
}

size_t WordEnd(const std::string& s, size_t pos) {
    while (pos < s.size() && !IsBlank(s[pos]))
        ++pos;
    return pos;
}

// Whether two blanks or more part any of the fields before pos.
bool PadsColumns(const std::string& s, size_t pos) {
    const size_t first = s.find_first_not_of(" \t");
    for (size_t at = first; at + 1 < pos; ++at)
        if (IsBlank(s[at]) && IsBlank(s[at + 1]))
            return true;
    return false;
}

// The rest of the line from pos as the name, its trailing blanks left out.
bool RestIsName(const std::string& s, size_t pos, Fields& f) {
    size_t end = s.size();
    while (end > pos && IsBlank(s[end - 1]))
        --end;
    if (end == pos)
        return false;
    f.nameStart = pos;
    f.nameEnd = end;
    return true;
}

bool Match(const std::string& s, const char* p, size_t pos, Fields& f, size_t& end);
ListingFormReading MatchDateForms(const std::string& line, size_t pos);

// One token of a date at pos (a day, month, year, clock or half of the day); false when it does
// not match there.
bool DateToken(const std::string& s, char token, size_t& pos, Fields& f) {
    SInt64 value;
    size_t n;
    switch (token) {
    case 'D':
        if (!Number(s, pos, 1, 2, value, n) || value < 1 || value > 31)
            return false;
        f.day = value;
        pos += n;
        return true;
    case 'N':
        if (!Number(s, pos, 1, 2, value, n) || value < 1 || value > 12)
            return false;
        f.month = value;
        f.dated = true;
        pos += n;
        return true;
    case 'Y':
    case 'y':
    case 'O':
        if (!Number(s, pos, token == 'Y' ? 4 : 2, token == 'O' ? 3 : token == 'Y' ? 4 : 2, value, n))
            return false;
        f.year = token == 'Y' ? value : token == 'y' ? FullYear(value) : value + 1900;
        pos += n;
        return true;
    case 'E':
        return NumericDate(s, pos, f);
    case 'M': {
        size_t at = pos;
        while (IsLetter(At(s, at)) && at - pos <= 24)
            ++at;
        const int month = at > pos ? MonthNamed(s.substr(pos, at - pos)) : 0;
        if (month == 0)
            return false;
        f.month = month;
        f.dated = true;
        pos = At(s, at) == '.' || At(s, at) == ',' ? at + 1 : at;
        return true;
    }
    case 'T':
        return Clock(s, pos, f);
    case 'U':
        if (!Number(s, pos, 9, 10, value, n))
            return false;
        f.wholeDate = value + kMacSecondsOfUnixEpoch;
        f.dated = true;
        pos += n;
        return true;
    case 'd': {
        const ListingFormReading date = MatchDateForms(s, pos);
        if (!date.matched)
            return false;
        f.wholeDate = date.ldate;
        f.dated = true;
        pos = date.end;
        return true;
    }
    case 'P': {
        size_t at = pos;
        while (IsBlank(At(s, at)))
            ++at;
        const std::string half = s.substr(at, 2);
        if ((compare_nocase(half.c_str(), "am") == 0 || compare_nocase(half.c_str(), "pm") == 0) &&
            (at + 2 == s.size() || IsBlank(s[at + 2]))) {
            f.half = compare_nocase(half.c_str(), "pm") == 0 ? 2 : 1;
            pos = at + 2;
        }
        return true;
    }
    default:
        return false;
    }
}

// One token of an item's kind, size or a word at pos; false when it does not match there.
bool FieldToken(const std::string& s, char token, size_t& pos, Fields& f) {
    SInt64 value;
    size_t n;
    switch (token) {
    case 'Z':
        if (s.compare(pos, 5, "<DIR>") == 0) {
            f.code = kCodedFolder;
            pos += 5;
            return true;
        }
        [[fallthrough]];
    case 'S': {
        // Digits, maybe in groups of three after "," or "."; a word ends the number.
        size_t at = pos;
        SInt64 size = 0;
        if (!Number(s, at, 1, 18, size, n))
            return false;
        at += n;
        while (n <= 3 && (At(s, at) == ',' || At(s, at) == '.') && Number(s, at + 1, 3, 3, value, n) &&
               size < std::numeric_limits<SInt64>::max() / 1000) {
            size = size * 1000 + value;
            at += 4;
        }
        if (at < s.size() && !IsBlank(s[at]))
            return false;
        f.size = size;
        if (f.code == kCodedUndetermined)
            f.code = kCodedFile;
        pos = at;
        return true;
    }
    case 'A': {
        // OS/2 attribute words: any of A, H, R and S, or DIR.
        const size_t wordEnd = WordEnd(s, pos);
        if (wordEnd == pos)
            return false;
        const std::string word = s.substr(pos, wordEnd - pos);
        if (word == "DIR")
            f.code = kCodedFolder;
        else if (word.find_first_not_of("AHRS") != std::string::npos)
            return false;
        pos = wordEnd;
        return true;
    }
    case 'K': {
        const size_t wordEnd = WordEnd(s, pos);
        if (At(s, pos) != '*' || wordEnd < pos + 2)
            return false;
        const std::string type = s.substr(pos, wordEnd - pos);
        f.code = type == "*DIR" || type == "*FLR" || type == "*LIB" ? kCodedFolder : kCodedFile;
        pos = wordEnd;
        return true;
    }
    case 'F': {
        // Ten flags, each a capital or "-", the first "-", and the protocol's name after them.
        const size_t wordEnd = WordEnd(s, pos);
        if (wordEnd < pos + 11 || s[pos] != '-')
            return false;
        for (size_t at = pos; at < wordEnd; ++at)
            if (!(s[at] >= 'A' && s[at] <= 'Z') && !(at < pos + 10 && s[at] == '-'))
                return false;
        pos = wordEnd;
        return true;
    }
    case 'o': {
        size_t end = 0;
        if (!ReadOctalMode(s, pos, end, f.permissions, f.code))
            return false;
        pos = end;
        return true;
    }
    case 'W':
    case 'n':
    case 'u':
    case 'g': {
        const size_t wordEnd = WordEnd(s, pos);
        if (wordEnd == pos)
            return false;
        size_t& start = token == 'n' ? f.nameStart : token == 'u' ? f.ownerStart : f.groupStart;
        size_t& end = token == 'n' ? f.nameEnd : token == 'u' ? f.ownerEnd : f.groupEnd;
        if (token != 'W') {
            start = pos;
            end = wordEnd;
        }
        pos = wordEnd;
        return true;
    }
    default:
        return false;
    }
}

// One token of a pattern at pos; false when it does not match there.
bool Token(const std::string& s, char token, const char* quoted, size_t& pos, Fields& f) {
    if (token != '\0' && std::strchr("DNYyOEMTPUd", token))
        return DateToken(s, token, pos, f);
    if (token != '\0' && std::strchr("ZSAKFWnoug", token))
        return FieldToken(s, token, pos, f);
    switch (token) {
    case ' ':
        if (!IsBlank(At(s, pos)))
            return false;
        [[fallthrough]];
    case '~':
        while (IsBlank(At(s, pos)))
            ++pos;
        return true;
    case '_':
        if (!IsBlank(At(s, pos)) || !IsBlank(At(s, pos + 1)))
            return false;
        ++pos;
        return true;
    case '^':
        if (IsBlank(At(s, pos)) && IsBlank(At(s, pos + 1)))
            ++pos;
        return true;
    case '=':
        while (IsBlank(At(s, pos)) && IsBlank(At(s, pos + 1)))
            ++pos;
        return true;
    case '%':
        if (At(s, pos) == '.')
            ++pos;
        return true;
    case 'L':
        if (!IsLetter(At(s, pos)))
            return false;
        ++pos;
        return true;
    case '*':
        if (!RestIsName(s, pos, f))
            return false;
        pos = s.size();
        return true;
    case '+': {
        if (!RestIsName(s, pos, f))
            return false;
        // A folder's mark after the name and blanks.
        if (f.nameEnd - f.nameStart > 5 && s.compare(f.nameEnd - 5, 5, "<DIR>") == 0 &&
            IsBlank(s[f.nameEnd - 6])) {
            f.code = kCodedFolder;
            f.size = -1;
            for (f.nameEnd -= 5; f.nameEnd > f.nameStart && IsBlank(s[f.nameEnd - 1]);)
                --f.nameEnd;
        }
        pos = s.size();
        return true;
    }
    case '$':
    case '#':
        // One blank parts the name from the field before it; the name keeps blanks of its own. In
        // a line that pads its columns the blanks before the name pad its column too.
        if (s.find_first_not_of(" \t", pos) == std::string::npos) {
            f.refusal = "the line names no item after its date";
        } else {
            if (!IsBlank(s[pos]))
                return false;
            f.nameStart = token == '#' && PadsColumns(s, pos) ? s.find_first_not_of(" \t", pos) : pos + 1;
            f.nameEnd = s.size();
        }
        pos = s.size();
        return true;
    case '?':
        f.refusal = "the name cannot be told from the line's other fields";
        return true;
    case '!':
        f.header = true;
        return true;
    case '\'': {
        // Quoted text stands for itself, letters that are tokens among it.
        const char* close = std::strchr(quoted, '\'');
        const size_t length = size_t(close - quoted);
        if (s.compare(pos, length, quoted, length) != 0)
            return false;
        pos += length;
        return true;
    }
    default:
        if (At(s, pos) != token)
            return false;
        ++pos;
        return true;
    }
}

// The pattern p at pos; end is left after the text it matched.
bool Match(const std::string& s, const char* p, size_t pos, Fields& f, size_t& end) {
    for (; *p; ++p) {
        if (*p == '[') {
            const char* close = std::strchr(p, ']');
            // The text inside and the rest, or the rest alone.
            Fields with = f;
            const std::string inside = std::string(p + 1, close) + (close + 1);
            if (Match(s, inside.c_str(), pos, with, end)) {
                f = with;
                return true;
            }
            p = close;
            continue;
        }
        if (!Token(s, *p, p + 1, pos, f))
            return false;
        if (*p == '\'')
            p = std::strchr(p + 1, '\'');
    }
    end = pos;
    return true;
}

SInt64 RecentListingDate(SInt64 month, SInt64 day, SInt64 hour, SInt64 minute) {
    // A date written without a year lies within the last year: not more than a day ahead of now.
    const int year = CurrentYear();
    const SInt64 ldate = ListingDate(year, month, day, hour, minute, 0);
    return ldate > GetCurrentMacSeconds() + 86400 ? ListingDate(year - 1, month, day, hour, minute, 0)
                                                  : ldate;
}

// The date the fields give, 0 when they give none.
SInt64 DateOf(Fields f) {
    if (f.wholeDate >= 0)
        return f.wholeDate;
    if (!f.dated || f.unclear || f.month == 0 || f.day == 0)
        return 0;
    if (f.hour < 0)
        f.hour = 0;
    if (f.half) {
        if (f.hour < 1 || f.hour > 12)
            return 0;
        f.hour = f.half == 2 ? f.hour % 12 + 12 : f.hour % 12;
    }
    // Midnight at the end of the day is the start of the next.
    const bool endOfDay = f.hour == 24;
    const SInt64 hour = endOfDay ? 0 : f.hour;
    SInt64 date = 0;
    if (f.year < 0) {
        date = RecentListingDate(f.month, f.day, hour, f.minute);
    } else {
        date = ListingDate(f.year, f.month, f.day, hour, f.minute, f.second);
        if (date != 0 && f.zoned)
            date = UTCMacSeconds(f.year, f.month, f.day, hour, f.minute, f.second) - f.zoneSeconds;
    }
    return date != 0 && endOfDay ? date + 86400 : date;
}

ListingFormReading Reading(const Fields& f, size_t end) {
    ListingFormReading reading;
    reading.matched = true;
    reading.end = end;
    reading.ldate = DateOf(f);
    reading.size = f.size;
    reading.code = f.code;
    reading.nameStart = f.nameStart;
    reading.nameEnd = f.nameEnd;
    reading.header = f.header;
    reading.refusal = f.refusal;
    reading.permissions = f.permissions;
    reading.ownerStart = f.ownerStart;
    reading.ownerEnd = f.ownerEnd;
    reading.groupStart = f.groupStart;
    reading.groupEnd = f.groupEnd;
    return reading;
}

} // namespace

SInt64 ListingDate(SInt64 year, SInt64 month, SInt64 day, SInt64 hour, SInt64 minute, SInt64 second) {
    if (second > 59 || minute > 59 || hour > 23 || day < 1 || day > 31 || month < 1 || month > 12 ||
        year < 1960 || year > 3000 || second < 0 || minute < 0 || hour < 0)
        return 0;
    // A day that does not exist ("31 June") is left to the calendar, as are days when the clocks
    // change.
    static const SInt64 kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day <= kDaysIn[month - 1] &&
        (month != 2 || day <= 28 || (year % 4 == 0 && (year % 100 || year % 400 == 0))))
        if (const boost::optional<SInt64> offset = LocalOffsetOfDay(year, month, day))
            return UTCMacSeconds(year, month, day, hour, minute, second) + *offset;
    return LocalDateToMacSeconds(int(year), int(month), int(day), int(hour), int(minute), int(second));
}

SInt64 FullYear(SInt64 year) {
    return year < 40 ? year + 2000 : year < 100 ? year + 1900 : year;
}

bool ReadOctalMode(const std::string& line, size_t pos, size_t& end, UInt32& permissions, SInt16& code) {
    size_t at = pos;
    UInt32 mode = 0;
    for (; at - pos < 8 && At(line, at) >= '0' && At(line, at) <= '7'; ++at)
        mode = mode * 8 + UInt32(line[at] - '0');
    size_t digits = at - pos;
    // A whole mode written as a C octal number, its "0" before the six digits ("0100644").
    if (digits == 7 && line[pos] == '0')
        --digits;
    if (digits < 3 || digits > 6 || !IsBlank(At(line, at)))
        return false;
    const UInt32 type = digits >= 5 ? (mode >> 12) & 017 : 0;
    code = type == 004 ? kCodedFolder : type == 012 ? kCodedAlias : type ? kCodedFile : kCodedUndetermined;
    permissions = (mode & 0777) | kPermissionsKnown;
    end = at;
    return true;
}

namespace {

ListingFormReading MatchDateForms(const std::string& line, size_t pos) {
    for (const char* form : kDateForms) {
        Fields fields;
        size_t end = 0;
        if (Match(line, form, pos, fields, end) && (end == line.size() || IsBlank(line[end])))
            return Reading(fields, end);
    }
    return {};
}

// The words that the longest date form takes ("Jun 7,2005 9:22 pm").
constexpr int kDateWords = 4;

} // namespace

ListingFormReading MatchListingDate(const std::string& line, size_t pos, UInt32 encoding) {
    const ListingFormReading reading = MatchDateForms(line, pos);
    if (reading.matched || encoding == Utilities::encodingUTF8.Get())
        return reading;
    // The words a date may take: without a byte of another script among them, nothing to decode.
    size_t spanEnd = pos;
    for (int word = 0; word < kDateWords && spanEnd < line.size(); ++word) {
        spanEnd = WordEnd(line, spanEnd);
        while (IsBlank(At(line, spanEnd)))
            ++spanEnd;
    }
    if (std::none_of(line.begin() + long(pos), line.begin() + long(spanEnd),
                     [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; }))
        return reading;
    // Each word decoded on its own (no blank is a byte of a two-byte character in these
    // encodings), with the byte where each ends.
    std::string decoded;
    std::vector<std::pair<size_t, size_t>> wordEnds;
    for (size_t at = pos; at < spanEnd;) {
        const size_t end = WordEnd(line, at);
        try {
            decoded +=
                TranscodeFromEncodingOnly(line.substr(at, end - at), Utilities::TextEncoding(encoding));
        } catch (const Utilities::TextEncodingError&) {
            break;
        }
        wordEnds.emplace_back(decoded.size(), end);
        for (at = end; IsBlank(At(line, at));)
            decoded += line[at++];
    }
    ListingFormReading decodedReading = MatchDateForms(decoded, 0);
    for (const std::pair<size_t, size_t>& wordEnd : wordEnds)
        if (decodedReading.matched && wordEnd.first == decodedReading.end) {
            decodedReading.end = wordEnd.second;
            return decodedReading;
        }
    return reading;
}

ListingFormReading MatchListingLine(const std::string& line, ServerType serverType) {
    const Scope scope = serverType == ServerType::OS400 ? Scope::OS400 : Scope::UnixLike;
    for (const LineForm& form : kLineForms) {
        if (form.scope != scope)
            continue;
        Fields fields;
        size_t end = 0;
        if (Match(line, form.pattern, 0, fields, end) &&
            (fields.header || fields.refusal || fields.nameStart < line.size()))
            return Reading(fields, end);
    }
    return {};
}
