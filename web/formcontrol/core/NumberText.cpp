/*
 * Works out which decimal mark a user writes and turns typed numbers into plain text with a point.
 * The mark comes from the user's language setting or, when that is blank, from the first entry of
 * the browser's language header. ReadNumber takes the mark as a parameter, so the same typed text
 * can be valid for one user and a fault for another.
 */
#include "web/formcontrol/core/NumberText.h"

#include <cctype>

namespace pelto {

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Used only to trim the ends; a blank between digits, as in "1 000", is refused as not a number.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u00A0';
}

// Languages that write a decimal comma, by their primary subtag; a region of theirs that writes
// a point is listed apart.
constexpr const char16_t* kCommaLanguages[] = {
    u"af", u"az", u"be", u"bg", u"bs", u"ca", u"cs", u"da", u"de", u"el", u"es", u"et",
    u"eu", u"fi", u"fo", u"fr", u"gl", u"hr", u"hu", u"hy", u"id", u"is", u"it", u"ka",
    u"kk", u"ky", u"lt", u"lv", u"mk", u"mn", u"nb", u"nl", u"nn", u"no", u"pl", u"pt",
    u"ro", u"ru", u"sk", u"sl", u"sq", u"sr", u"sv", u"tr", u"uk", u"uz", u"vi",
};
// Entries must be lower case with dashes, the form DecimalMarkOf brings a tag into before
// comparing.
constexpr const char16_t* kPointRegions[] = {
    u"de-ch", u"de-li", u"fr-ch", u"it-ch", u"es-mx", u"es-us", u"es-pr",
    u"es-gt", u"es-hn", u"es-ni", u"es-pa", u"es-do", u"es-sv",
};

}  // namespace

// Regions are tried before the primary subtag, or "de_CH" would match "de" and get a comma.
// "de-AT" falls through to "de" and gets one; an empty or unlisted language gets a point.
char16_t DecimalMarkOf(const CString& language) {
    CString tag = language;
    tag.Trim();
    tag.MakeLower();
    tag.Replace(u'_', u'-');
    for (const char16_t* region : kPointRegions) {
        const CString r(region);
        // The added dash keeps the match on whole subtags: "de-ch-1996" matches "de-ch", "de-chx"
        // does not.
        if (tag == r || tag.Left(r.GetLength() + 1) == r + u"-") return u'.';
    }
    const int dash = tag.Find(u'-');
    const CString primary = dash < 0 ? tag : tag.Left(dash);
    for (const char16_t* comma : kCommaLanguages)
        if (primary == CString(comma)) return u',';
    return u'.';
}

// Takes the first entry as written and ignores quality values: "fr-CH, fr;q=0.9" gives "fr-CH". A
// wildcard or an empty header gives an empty string, which ends up as a point.
CString FirstAcceptedLanguage(std::string_view header) {
    std::string first;
    for (char c : header) {
        if (c == ',' || c == ';') break;
        if (c == ' ' || c == '\t') continue;
        // A language tag is letters, digits and dashes; anything else names none.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return CString();
        first += c;
        // An overlong tag is dropped whole, not cut, since a cut one could still match a language.
        if (first.size() > 35) return CString();
    }
    return CString::FromUtf8(first);
}

// A setting that is not blank wins even if its language is unlisted; the header is then not
// consulted.
char16_t DecimalMarkOfSession(const CString& userLanguage, std::string_view acceptLanguage) {
    CString setting = userLanguage;
    setting.Trim();
    return DecimalMarkOf(setting.IsEmpty() ? FirstAcceptedLanguage(acceptLanguage) : setting);
}

// With a comma as mark, "-1,50" becomes "-1.50" and "+3" becomes "3". Blank input returns the
// untouched default reading.
NumberReading ReadNumber(const CString& typed, char16_t mark) {
    NumberReading r;
    int begin = 0;
    int end = typed.GetLength();
    while (begin < end && IsBlank(typed[begin])) ++begin;
    while (end > begin && IsBlank(typed[end - 1])) --end;
    if (begin == end) return r;
    const char16_t other = mark == u',' ? u'.' : u',';
    CString out;
    bool point = false;
    bool digit = false;
    for (int i = begin; i < end; ++i) {
        const char16_t c = typed[i];
        if (IsDigit(c)) {
            digit = true;
            out += c;
        } else if (c == u'-' || c == u'+') {
            if (i != begin) {
                r.fault = NumberFault::kMisplacedSign;
                return r;
            }
            if (c == u'-') out += c;
        } else if (c == mark) {
            if (point) {
                r.fault = NumberFault::kTwoMarks;
                return r;
            }
            point = true;
            out += u'.';
        } else if (c == other) {
            // Grouping is not guessed at: with a comma as mark, "1.234,5" stops at the point.
            r.fault = NumberFault::kOtherMark;
            return r;
        } else {
            r.fault = NumberFault::kNotANumber;
            return r;
        }
    }
    // Catches input such as "-" or a lone mark, which passes every check in the loop.
    if (!digit) {
        r.fault = NumberFault::kNotANumber;
        return r;
    }
    // Text is filled in only here, so a faulted reading carries no partial number.
    r.text = out;
    return r;
}

}  // namespace pelto
