// Rules of the designer's property sheets, wizard and dialogs that need no window: the action
// position map, step time texts, link conditions and the condition keypad, the adapter wizard's
// page jumps, its XML template and map rows, FTP server texts and folder paths, and the prefix
// search of drop-down lists.
//
// Thread safety: plain functions on values; the text loader is read on the user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "foundation/client/Table.h"
#include "foundation/client/Workflow.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace daskin {

using tessaron::client::CColumn;
using tessaron::client::CColumns;

// --- Action position map -------------------------------------------------------------------
// Entry k holds the list position of the action that stood at k when the sheet opened, or -1
// once it was removed.
using ActionPositionMap = std::vector<int>;

ActionPositionMap IdentityPositions(int count);
// The entry equal to a becomes b and the entry equal to b becomes a (b = -1 is never found).
void SwapPositions(ActionPositionMap& map, int a, int b);
// Marks the action at a removed and closes the gap behind it.
void ForgetPosition(ActionPositionMap& map, int a);

// Moves every selected row one up (or down) past an unselected neighbour, as the order lists do;
// row 0 never moves up, the last never down. Keeps the map (when given) current and returns the
// rows selected afterwards, ascending.
template <class Array>
std::vector<int> MoveRows(Array& items, const std::vector<int>& selected, bool up,
                          ActionPositionMap* map);

// The action dialog's duplicate test: a name equal, exactly, to the one the action had is never a
// duplicate; otherwise any other action of that name, in any letter case, is. `editedIndex` is
// the edited action's position (-1 for a new action): renaming by letter case alone is allowed.
bool IsDuplicateActionName(const tessaron::client::CActions& actions, const CString& name,
                           const CString& oldName, int editedIndex);

// The link order box: the text's leading decimal integer, 0 when it does not start with a digit.
LONG ParseOrderText(const CString& text);

// --- Time texts ----------------------------------------------------------------------------
struct TimeValue {
    LONG kind = 0;  // 0 hours, 1 form field
    double hours = 0.0;
    CString field;
};
// Read in the C locale whatever the desktop's: empty is 0 hours; a text not starting with a digit
// is a form field; otherwise the leading decimal number, cut to tenths.
TimeValue ParseTimeText(const CString& text);
// A form field as it stands; hours as "%.1f" in the C locale.
CString TimeText(LONG kind, double hours, const CString& field);

// --- Link conditions -------------------------------------------------------------------------
// The operators of the condition page's list, in their order.
inline constexpr const char16_t* kConditionOperators[] = {u">", u">=", u"=", u"<", u"<=", u"<>"};

enum class ConditionOutcome {
    Built,        // the expression was built
    Unchanged,    // nothing picked since the sheet opened, or a column of another type
    QuoteInText,  // refused: a text value holding '
    NotANumber,   // refused: a numeric value that is not digits with at most one "."
};
struct ConditionResult {
    ConditionOutcome outcome = ConditionOutcome::Unchanged;
    CString expression;  // the new expression, or the old one when not built
};
// Apply of the condition page. `picked` is the column last chosen with "..." (none when the form
// field was typed by hand); `operatorIndex` indexes kConditionOperators.
ConditionResult BuildConditionExpression(const CString& current, const CString& field,
                                         int operatorIndex, const CString& value,
                                         const CColumn* picked);
bool IsTextColumnType(const CString& dataType);
bool IsNumericColumnType(const CString& dataType);
// The text id of a refusal's explanation (0 for none).
UINT ConditionRefusalText(ConditionOutcome outcome);

// The keypad of the advanced condition dialog: ids from 284 to 309 insert a token; 293 clears.
inline constexpr UINT kPadClear = 293;
inline constexpr UINT kPadFormField = 282;
// The token a pad button inserts; empty for ids that insert nothing.
CString ConditionPadToken(UINT id);
struct TokenInsert {
    CString text;
    int caret = 0;  // after the inserted token (and its trailing space)
};
// Replaces [selStart, selEnd) by the token: a digit or "." is spaced off only from a preceding
// character that is no digit, "." or space; anything else gets a space in front unless at the
// start or after a space, and always one behind.
TokenInsert InsertConditionToken(const CString& text, int selStart, int selEnd,
                                 const CString& token);

// --- Adapter wizard --------------------------------------------------------------------------
namespace wizard {
inline constexpr UINT kIntro = 246, kType = 247, kTables = 248, kFields = 250, kXml = 251,
                      kXmlTag = 252, kWebTag = 255, kWebFields = 256, kDbDsn = 259, kDbFields = 260,
                      kFileTag = 263;
// The pages in the sheet's order.
inline constexpr UINT kPages[] = {kIntro,  kType,      kTables, kFields,   kXml,    kXmlTag,
                                  kWebTag, kWebFields, kDbDsn,  kDbFields, kFileTag};
inline constexpr UINT kNone = 0;    // no page (no Back, or no Next for this kind)
inline constexpr UINT kFinish = 1;  // the page ends the flow
}  // namespace wizard
// The page Next leads to for an adapter kind (1 XML, 2 Web, 3 DB, 4 File).
UINT WizardNext(UINT page, int kind);
// The page Back leads to.
UINT WizardBack(UINT page);
// Intro to the last page, following Next.
std::vector<UINT> WizardFlow(int kind);

// The XML page's template of the chosen fields.
CString BuildXmlTemplate(const CColumns& fields);

// --- Map rows of the Web and DB adapters ------------------------------------------------------
struct MapRow {
    CString name;   // the left side and `pad` spaces
    CString value;  // the right side
};
inline constexpr int kSheetMapPad = 2;
inline constexpr int kWizardMapPad = 8;
std::vector<MapRow> MapRowsFromPairs(const CStringArray& sources, const CStringArray& targets,
                                     int pad);
// The wizard's rows of the chosen fields: values are the names again (Web) or empty (DB).
std::vector<MapRow> MapRowsFromFields(const CColumns& fields, bool valueIsName);
// Both sides without trailing spaces.
void PairsFromMapRows(const std::vector<MapRow>& rows, CStringArray& sources,
                      CStringArray& targets);
bool AnyMapValueEmpty(const std::vector<MapRow>& rows);

// --- FTP texts --------------------------------------------------------------------------------
struct FtpServerParts {
    std::string scheme, host, port, path;
};
// An ftp:// or ftps:// URL with a host, or a host name (tried again with "ftp://" in front).
bool ParseFtpServerText(const CString& text, FtpServerParts& parts);
// "/" for the root's child a is "/a"; "/a" and b is "/a/b".
CString FtpChildPath(const CString& parent, const CString& name);
// The folder names of a path, empty pieces skipped.
std::vector<CString> SplitFtpPath(const CString& path);

// --- Lists ------------------------------------------------------------------------------------
// The first entry that begins with the text, without regard to case; -1 for none and for an
// empty text.
int PrefixSearch(const std::vector<CString>& entries, const CString& text);

// --- implementation of the template ---
template <class Array>
std::vector<int> MoveRows(Array& items, const std::vector<int>& selected, bool up,
                          ActionPositionMap* map) {
    const int count = static_cast<int>(items.GetSize());
    std::vector<bool> marked(static_cast<std::size_t>(count), false);
    for (int row : selected)
        if (row >= 0 && row < count) marked[static_cast<std::size_t>(row)] = true;
    std::vector<int> after;
    auto move = [&](int from, int to) {
        auto item = items[from];
        items.RemoveAt(from);
        items.InsertAt(to, item);
        if (map) SwapPositions(*map, from, to);
        const bool flag = marked[static_cast<std::size_t>(from)];
        marked[static_cast<std::size_t>(from)] = marked[static_cast<std::size_t>(to)];
        marked[static_cast<std::size_t>(to)] = flag;
    };
    if (up) {
        for (int i = 1; i < count; ++i)
            if (marked[static_cast<std::size_t>(i)] && !marked[static_cast<std::size_t>(i - 1)])
                move(i, i - 1);
    } else {
        for (int i = count - 2; i >= 0; --i)
            if (marked[static_cast<std::size_t>(i)] && !marked[static_cast<std::size_t>(i + 1)])
                move(i, i + 1);
    }
    for (int i = 0; i < count; ++i)
        if (marked[static_cast<std::size_t>(i)]) after.push_back(i);
    return after;
}

}  // namespace daskin
