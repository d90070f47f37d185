/*
 * Turns what users type and pick on designer pages into stored values and display texts, and works
 * out list positions and wizard page order. The functions keep no state between calls: each works
 * on its arguments, and a few fill a container or struct that the caller passes in. Input that
 * cannot be used comes back as an ordinary result, such as an unchanged expression, -1, 0 or an
 * empty string. Several functions form pairs: one pads map rows and its partner trims them, one
 * parses hours and its partner prints them, and the wizard's flow is found by stepping through its
 * Next rule.
 */
#include "ocx/designer/core/SheetRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>

#include "ocx/designer/core/DesignerTexts.h"
#include "platform/inet/Transfer.h"

namespace daskin {

namespace {

// Accepts the ASCII digits only, so callers may subtract u'0' or narrow the character to char
// without losing anything.
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

ActionPositionMap IdentityPositions(int count) {
    ActionPositionMap map;
    for (int k = 0; k < count; ++k) map.push_back(k);
    return map;
}

void SwapPositions(ActionPositionMap& map, int a, int b) {
    int* first = nullptr;
    int* second = nullptr;
    // Both entries are located before either is written. Writing inside the loop would let an
    // entry just changed from a to b match b and be changed back.
    for (int& entry : map) {
        if (!first && entry == a) first = &entry;
        // Removed actions all hold -1, so b = -1 must find nothing. Otherwise forgetting position
        // 0 in {0, -1, 1} would give the removed middle entry position 0 again.
        if (!second && b != -1 && entry == b) second = &entry;
    }
    if (first) *first = b;
    if (second) *second = a;
}

void ForgetPosition(ActionPositionMap& map, int a) {
    // The entry is marked before the gap is closed. Forgetting 1 in {0, 1, 2} gives {0, -1, 2} and
    // then {0, -1, 1}; entries at -1 are never above a valid position, so they stay as they are.
    SwapPositions(map, a, -1);
    for (int& entry : map)
        if (entry > a) --entry;
}

bool IsDuplicateActionName(const tessaron::client::CActions& actions, const CString& name,
                           const CString& oldName, int editedIndex) {
    // This test comes before the lookup, so an action that keeps its name passes even when another
    // row already carries the same one.
    if (name == oldName) return false;
    for (int i = 0; i < actions.GetSize(); ++i) {
        if (i == editedIndex) continue;
        if (actions[i].ACT_ActionName.CompareNoCase(name) == 0) return true;
    }
    return false;
}

LONG ParseOrderText(const CString& text) {
    long long value = 0;
    for (char16_t c : text.Str()) {
        if (!IsDigit(c)) break;
        value = value * 10 + (c - u'0');
        // The limit is tested after each digit, so the value never exceeds ten times the limit
        // plus 9 and long long cannot overflow, however long the text is.
        if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<LONG>(value);
}

TimeValue ParseTimeText(const CString& text) {
    TimeValue value;
    if (text.IsEmpty()) return value;
    // The first character alone decides: "-1" and ".5" are taken as field names, not as numbers.
    if (!IsDigit(text[0])) {
        value.kind = 1;
        value.field = text;
        return value;
    }
    // The leading plain decimal number: digits with an optional fraction.
    std::string number;
    bool point = false;
    for (char16_t c : text.Str()) {
        if (IsDigit(c)) {
            number += static_cast<char>(c);
        } else if (c == u'.' && !point) {
            // A second point ends the number, so "1.2.3" is read as 1.2.
            point = true;
            number += '.';
        } else {
            break;
        }
    }
    double hours = 0.0;
    // from_chars ignores the locale, and it leaves hours at 0.0 when the number is out of range
    // for a double.
    std::from_chars(number.data(), number.data() + number.size(), hours, std::chars_format::fixed);
    // Cuts instead of rounding: 2.57 becomes 25.7, then 25, then 2.5.
    value.hours = std::trunc(hours * 10.0) * 0.1;
    return value;
}

CString TimeText(LONG kind, double hours, const CString& field) {
    if (kind != 0) return field;
    // The largest double has 309 digits before the point; with a sign, the point and one decimal
    // that makes 312 characters, so the buffer holds any finite value.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, hours, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return CString(u"0.0");
    // to_chars writes no terminating null, so the length has to come from result.ptr.
    return CString::FromUtf8(
        std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

bool IsTextColumnType(const CString& dataType) {
    // Whole type names are compared without regard to letter case. A type found neither here nor
    // in the numeric list, such as datetime, gets no condition built.
    for (const char16_t* type : {u"char", u"text", u"varchar", u"nchar", u"ntext", u"nvarchar"})
        if (dataType.CompareNoCase(type) == 0) return true;
    return false;
}

bool IsNumericColumnType(const CString& dataType) {
    for (const char16_t* type : {u"bit", u"int", u"money", u"numeric", u"float", u"real",
                                 u"smallint", u"smallmoney", u"tinyint"})
        if (dataType.CompareNoCase(type) == 0) return true;
    return false;
}

namespace {

// The value goes into the expression without quotes, so nothing but digits and one point may pass.
// ".5" and "5." are accepted; "-5", "." and anything with a space are not.
bool IsPlainNumber(const CString& value) {
    int digits = 0, points = 0;
    for (char16_t c : value.Str()) {
        if (IsDigit(c)) {
            ++digits;
        } else if (c == u'.') {
            ++points;
        } else {
            return false;
        }
    }
    return digits > 0 && points <= 1;
}

}  // namespace

ConditionResult BuildConditionExpression(const CString& current, const CString& field,
                                         int operatorIndex, const CString& value,
                                         const CColumn* picked) {
    ConditionResult result;
    // Set first, so that every early return hands back the old expression together with the
    // outcome Unchanged or a refusal.
    result.expression = current;
    constexpr int kOperators = static_cast<int>(std::size(kConditionOperators));
    if (field.IsEmpty() || value.IsEmpty() || operatorIndex < 0 || operatorIndex >= kOperators ||
        !picked)
        return result;
    const CString op(kConditionOperators[operatorIndex]);
    // The picked column supplies only the data type, which decides on quoting; the name written
    // into the expression is `field`.
    if (IsTextColumnType(picked->DataType)) {
        // The server's quoted texts end at the first quote.
        if (value.Find(u'\'') >= 0) {
            result.outcome = ConditionOutcome::QuoteInText;
            return result;
        }
        result.expression.Format(CString(u"%s %s '%s'"), field, op, value);
    } else if (IsNumericColumnType(picked->DataType)) {
        if (!IsPlainNumber(value)) {
            result.outcome = ConditionOutcome::NotANumber;
            return result;
        }
        result.expression.Format(CString(u"%s %s %s"), field, op, value);
    } else {
        return result;
    }
    result.outcome = ConditionOutcome::Built;
    return result;
}

UINT ConditionRefusalText(ConditionOutcome outcome) {
    switch (outcome) {
        case ConditionOutcome::QuoteInText:
            return text::kConditionQuote;
        case ConditionOutcome::NotANumber:
            return text::kConditionNumber;
        default:
            return 0;
    }
}

CString ConditionPadToken(UINT id) {
    struct Pad {
        UINT id;
        const char16_t* token;
    };
    static constexpr Pad kPad[] = {
        {285, u">"}, {284, u">="},  {287, u"<"},  {288, u"<="},  {286, u"="},   {289, u"<>"},
        {307, u"0"}, {301, u"1"},   {302, u"2"},  {303, u"3"},   {298, u"4"},   {299, u"5"},
        {300, u"6"}, {295, u"7"},   {296, u"8"},  {297, u"9"},   {306, u"."},   {305, u"("},
        {294, u")"}, {290, u"and"}, {291, u"or"}, {308, u"not"}, {309, u"xor"},
    };
    // Ids missing from the table, kPadClear and kPadFormField among them, fall through to the
    // empty string.
    for (const Pad& pad : kPad)
        if (pad.id == id) return CString(pad.token);
    return CString();
}

TokenInsert InsertConditionToken(const CString& text, int selStart, int selEnd,
                                 const CString& token) {
    const int length = text.GetLength();
    selStart = std::clamp(selStart, 0, length);
    // The start is already clamped and serves as the lower bound here, so a reversed selection
    // shrinks to a caret: 9 and -3 in "ab" both become 2.
    selEnd = std::clamp(selEnd, selStart, length);
    const CString before = text.Left(selStart);
    const CString after = text.Mid(selEnd);
    const char16_t prev = selStart > 0 ? before[selStart - 1] : u'\0';
    CString insert;
    // Only a single digit or point can continue a number. Operators, brackets and words take the
    // other branch.
    const bool numberPart = token.GetLength() == 1 && (IsDigit(token[0]) || token[0] == u'.');
    if (numberPart) {
        // "12" followed by "." gives "12.", while "x" followed by "7" gives "x 7".
        if (selStart > 0 && !IsDigit(prev) && prev != u'.' && prev != u' ') insert += u' ';
        insert += token;
    } else {
        if (selStart > 0 && prev != u' ') insert += u' ';
        insert += token;
        insert += u' ';
    }
    TokenInsert result;
    result.text = before + insert + after;
    // Counts the added spaces too, so the next token can be inserted at this caret directly.
    result.caret = selStart + insert.GetLength();
    return result;
}

// The kind matters on two pages only, kType and kFields. A kind with no branch there gets kNone,
// which also ends WizardFlow.
UINT WizardNext(UINT page, int kind) {
    using namespace wizard;
    switch (page) {
        case kIntro:
            return kType;
        case kType:
            switch (kind) {
                case 1:
                case 3:
                    return kTables;
                case 2:
                    return kWebTag;
                case 4:
                    return kFileTag;
                default:
                    return kNone;
            }
        case kTables:
            return kFields;
        case kFields:
            switch (kind) {
                case 1:
                    return kXml;
                case 2:
                    return kWebFields;
                case 3:
                    return kDbDsn;
                default:
                    return kNone;
            }
        case kXml:
            return kXmlTag;
        case kWebTag:
            return kTables;
        case kDbDsn:
            return kDbFields;
        case kXmlTag:
        case kWebFields:
        case kDbFields:
        case kFileTag:
            return kFinish;
        default:
            return kNone;
    }
}

// Takes no kind, so each page has one fixed predecessor. This is not the exact inverse of
// WizardNext: kind 2 reaches kTables from kWebTag, yet Back leads to kType.
UINT WizardBack(UINT page) {
    using namespace wizard;
    switch (page) {
        case kType:
            return kIntro;
        case kTables:
        case kWebTag:
        case kFileTag:
            return kType;
        case kFields:
            return kTables;
        case kXml:
        case kWebFields:
        case kDbDsn:
            return kFields;
        case kXmlTag:
            return kXml;
        case kDbFields:
            return kDbDsn;
        default:
            return kNone;
    }
}

std::vector<UINT> WizardFlow(int kind) {
    std::vector<UINT> flow;
    for (UINT page = wizard::kIntro; page != wizard::kNone && page != wizard::kFinish;
         page = WizardNext(page, kind)) {
        flow.push_back(page);
        // Ends the loop should a change to WizardNext ever make the pages circle. The present
        // flows have at most six pages, well below this bound.
        if (flow.size() > std::size(wizard::kPages)) break;
    }
    return flow;
}

CString BuildXmlTemplate(const CColumns& fields) {
    CString out;
    auto line = [&out](int level, const CString& text) {
        // Level 1 gets no indent, level 2 gets eight spaces and level 3 sixteen.
        out += CString(u' ', (level - 1) * 8);
        out += text;
        out += u"\r\n";
    };
    line(1, CString(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"));
    line(1, CString(u"<FormData>"));
    std::vector<CString> tables;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const CString table = fields[i].GetTableName();
        // Fields without a table are dropped here, and since no empty name enters the list, the
        // second pass cannot match them either.
        if (table.IsEmpty()) continue;
        bool seen = false;
        // Tables keep the order and the spelling of their first appearance; later spellings that
        // differ only in letter case join that group.
        for (const CString& t : tables) seen = seen || t.CompareNoCase(table) == 0;
        if (!seen) tables.push_back(table);
    }
    for (const CString& table : tables) {
        line(2, FormatString(CString(u"<%s>"), table));
        for (int i = 0; i < fields.GetSize(); ++i) {
            if (fields[i].GetTableName().CompareNoCase(table) != 0) continue;
            const CString name = fields[i].GetName();
            line(3,
                 FormatString(CString(u"<%s><%%=%s%%></%s>"), name, fields[i].GetFullName(), name));
        }
        line(2, FormatString(CString(u"</%s>"), table));
    }
    line(1, CString(u"</FormData>"));
    return out;
}

std::vector<MapRow> MapRowsFromPairs(const CStringArray& sources, const CStringArray& targets,
                                     int pad) {
    std::vector<MapRow> rows;
    // Stops at the shorter array, so an entry without a partner gets no row.
    for (int i = 0; i < sources.GetSize() && i < targets.GetSize(); ++i)
        rows.push_back({sources[i] + CString(u' ', pad), targets[i]});
    return rows;
}

std::vector<MapRow> MapRowsFromFields(const CColumns& fields, bool valueIsName) {
    std::vector<MapRow> rows;
    for (int i = 0; i < fields.GetSize(); ++i) {
        const CString name = fields[i].GetFullName();
        rows.push_back({name + CString(u' ', kWizardMapPad), valueIsName ? name : CString()});
    }
    return rows;
}

void PairsFromMapRows(const std::vector<MapRow>& rows, CStringArray& sources,
                      CStringArray& targets) {
    sources.RemoveAll();
    targets.RemoveAll();
    for (const MapRow& row : rows) {
        // Trimming works on copies because the rows are const. It undoes either pad width, and
        // also drops trailing spaces that were typed.
        CString left = row.name, right = row.value;
        sources.Add(left.TrimRight(u' '));
        targets.Add(right.TrimRight(u' '));
    }
}

bool AnyMapValueEmpty(const std::vector<MapRow>& rows) {
    for (const MapRow& row : rows)
        if (row.value.IsEmpty()) return true;
    return false;
}

bool ParseFtpServerText(const CString& text, FtpServerParts& parts) {
    // Writes `parts` only on success, so a refused text leaves the caller's value untouched.
    auto take = [&parts](const CString& candidate) {
        tessaron::inet::UrlParts url;
        if (!tessaron::inet::ParseUrl(candidate, "ftp", url)) return false;
        if ((url.scheme != "ftp" && url.scheme != "ftps") || url.host.empty()) return false;
        parts = {url.scheme, url.host, url.port, url.path};
        return true;
    };
    CString trimmed = text;
    trimmed.Trim();
    if (trimmed.IsEmpty()) return false;
    // The text is tried as it stands first, which keeps a given ftps scheme.
    if (take(trimmed)) return true;
    // "host:21" reads as a scheme "host"; a text without "://" is tried as a host.
    return trimmed.Find(u"://") < 0 && take(CString(u"ftp://") + trimmed);
}

CString FtpChildPath(const CString& parent, const CString& name) {
    // The root already ends in a slash and would otherwise give "//a". Any other parent is
    // expected without a trailing slash.
    if (parent.IsEmpty() || parent == u"/") return CString(u"/") + name;
    return parent + u"/" + name;
}

std::vector<CString> SplitFtpPath(const CString& path) {
    std::vector<CString> pieces;
    CString piece;
    for (char16_t c : path.Str()) {
        if (c == u'/') {
            if (!piece.IsEmpty()) pieces.push_back(piece);
            piece.Empty();
        } else {
            piece += c;
        }
    }
    // The last name has no slash behind it, so the loop has not stored it yet.
    if (!piece.IsEmpty()) pieces.push_back(piece);
    return pieces;
}

int PrefixSearch(const std::vector<CString>& entries, const CString& text) {
    // Without this test an empty text would match the first entry, since every text begins with
    // the empty one.
    if (text.IsEmpty()) return -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].Left(text.GetLength()).CompareNoCase(text) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace daskin
