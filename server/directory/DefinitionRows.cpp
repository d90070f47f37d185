/*
 * Builds the definition records from result rows and converts the two values stored as text of
 * their own form, a link's route and a schedule's cycle. Each constructor reads its columns by
 * name, through the typed readers or through the local helpers for columns that may arrive in more
 * than one type. Most helpers work on a field that already holds its default, so a column that
 * yields nothing leaves that default in place. FormatLinkPath and ParseLinkPath are the two
 * directions of the route, SchemaCycleText and SchemaCycleOf those of the cycle.
 */
#include "server/directory/DefinitionRows.h"

#include <cstdlib>
#include <string>

#include "server/directory/DirectorySql.h"

namespace tessaron::server {

namespace {

// The whole text as a decimal number; false when any of it is not.
bool ParseDecimal(const CString& text, long& out) {
    const std::string digits = text.ToUtf8();
    char* stop = nullptr;
    const long parsed = std::strtol(digits.c_str(), &stop, 10);
    // Requires at least one digit and nothing after the number: "12" gives 12, while "12a" stops
    // at the "a" and an empty text stops where it began, so both are refused and `out` keeps its
    // value.
    if (stop == digits.c_str() || *stop != '\0') return false;
    out = parsed;
    return true;
}

// Integer columns of the definition tables: integers, booleans as 1 or 0, and numbers kept as
// decimal text (a schedule's cycle).
void ReadNumber(const tessaron::Recordset& row, const char16_t* column, LONG& out) {
    // Starts from the field's present value, so that a column ReadInt takes nothing from hands the
    // default back at the end.
    int value = out;
    server::ReadInt(row, column, value);
    // -1 stands for "no boolean read", since a flag arrives as 1 or 0.
    int flag = -1;
    server::ReadFlag(row, column, flag);
    CString text;
    server::ReadText(row, column, text);
    // strtol skips leading blanks, but ParseDecimal refuses trailing ones, so "3 " would be lost
    // without the trim.
    text.Trim();
    // A boolean wins over a text, and a text over the integer. A text that is not a number leaves
    // `out` untouched: "3" stores 3, "abc" keeps the default.
    if (flag != -1) {
        out = flag;
    } else if (!text.IsEmpty()) {
        long parsed = 0;
        if (ParseDecimal(text, parsed)) out = static_cast<LONG>(parsed);
    } else {
        out = value;
    }
}

// One hour setting kept as one text: a number of hours, or the name of a form field.
void ReadHours(const tessaron::Recordset& row, const char16_t* column, LONG& mode, double& hours,
               CString& field) {
    // A value that is not text (NULL) keeps the record's default hours.
    CString text(u"\x1");
    ReadText(row, column, text);
    // An empty text is not the marker, so it goes on to the parser and replaces all three fields.
    if (text == u"\x1") return;
    BOOL isName = FALSE;
    double number = 0.0;
    CString name;
    server::ParseHoursText(text, isName, number, name);
    // Mode 1 means the hours come from a form field, mode 0 that they are the number itself. "2.5"
    // gives mode 0 and 2.5 hours; "DueHours" gives mode 1 and that field name.
    mode = isName ? 1 : 0;
    hours = number;
    field = name;
}

// The route; a text that cannot be read leaves the link to route itself.
void ReadPath(const tessaron::Recordset& row, CBLink& link) {
    CString text(u"\x1");
    ReadText(row, u"LINK_Path", text);
    // Cleared before the NULL test, so the list never keeps points from before the read.
    link.LINK_Path.RemoveAll();
    if (text == u"\x1") return;  // NULL: no points, AutoPath as read
    // An empty text is not NULL: ParseLinkPath refuses it, so the link routes itself whatever its
    // LINK_AutoPath column said.
    if (!server::ParseLinkPath(text, link.LINK_Path)) link.LINK_AutoPath = 1;
}

}  // namespace

// Writes each point as a move along one axis: (10,0) and (0,-5) become "x10,y-5". An empty list
// succeeds with an empty text, which ParseLinkPath does not accept back.
BOOL FormatLinkPath(const CDWordArray& points, CString& text) {
    text.Empty();
    for (int i = 0; i < points.GetSize(); ++i) {
        const int x = LinkPathDX(points[i]), y = LinkPathDY(points[i]);
        // A piece can name only one axis, so a slanting move has no written form; the text is
        // emptied to leave no half route behind.
        if (x != 0 && y != 0) {
            text.Empty();
            return FALSE;
        }
        if (!text.IsEmpty()) text += u",";
        text += y == 0 ? FormatString(CString(u"x%d"), x) : FormatString(CString(u"y%d"), y);
    }
    return TRUE;
}

// Appends to `points` piece by piece, so the caller clears the list first, and a refusal at a
// later piece leaves the earlier points in it.
BOOL ParseLinkPath(const CString& text, CDWordArray& points) {
    if (text.IsEmpty()) return FALSE;
    int start = 0;
    // The bound includes the length itself: for "x10" the only piece ends at 3, start becomes 4
    // and the loop ends. Empty pieces, as in "x10,,y5" or after a last comma, are skipped.
    while (start <= text.GetLength()) {
        int end = text.Find(u',', start);
        if (end < 0) end = text.GetLength();
        const CString piece = text.Mid(start, end - start);
        start = end + 1;
        if (piece.IsEmpty()) continue;
        const char16_t axis = piece.GetAt(0);
        const bool isX = axis == u'x' || axis == u'X';
        if (!isX && axis != u'y' && axis != u'Y') return FALSE;
        // The decimal number that follows, as the C library reads one (0 when there is none).
        const int value = static_cast<int>(std::strtol(piece.Mid(1).ToUtf8().c_str(), nullptr, 10));
        points.Add(isX ? LinkPathWord(value, 0) : LinkPathWord(0, value));
    }
    return TRUE;
}

namespace {
// The position in this list is the cycle number less one, for both conversions below, so the order
// must not change.
constexpr const char16_t* kCycleTexts[] = {u"Daily", u"Weekly", u"Monthly", u"Annual", u"Date"};
}  // namespace

CString SchemaCycleText(LONG cycle) {
    // 3 gives "Monthly"; a number outside 1 to 5, such as 0 or 6, gives an empty text instead of
    // reading past the list.
    return cycle >= 1 && cycle <= 5 ? CString(kCycleTexts[cycle - 1]) : CString();
}

LONG SchemaCycleOf(const CString& text) {
    for (LONG i = 0; i < 5; ++i) {
        if (text.CompareNoCase(CString(kCycleTexts[i])) == 0) return i + 1;
    }
    // An unknown or empty text counts as cycle 1, "Daily".
    return 1;
}

CAction::CAction(const tessaron::Recordset& row) {
    ReadText(row, u"ACT_WfCatName", ACT_WfCatName);
    ReadText(row, u"ACT_WfName", ACT_WfName);
    ReadText(row, u"ACT_NodeName", ACT_NodeName);
    ReadText(row, u"ACT_ActionName", ACT_ActionName);
    ReadNumber(row, u"ACT_GotoEndAsReject", ACT_GotoEndAsReject);
    ReadNumber(row, u"ACT_Auth", ACT_Auth);
    ReadNumber(row, u"ACT_Memo", ACT_Memo);
}

CLink::CLink(const tessaron::Recordset& row) {
    ReadText(row, u"LINK_WfCatName", LINK_WfCatName);
    ReadText(row, u"LINK_WfName", LINK_WfName);
    ReadText(row, u"LINK_FromNodeName", LINK_FromNodeName);
    ReadText(row, u"LINK_FromActionName", LINK_FromActionName);
    ReadText(row, u"LINK_ToNodeName", LINK_ToNodeName);
    ReadNumber(row, u"LINK_AutoPath", LINK_AutoPath);
    // Must follow the read of LINK_AutoPath: ReadPath may set that field to 1, and a later read
    // would overwrite it.
    ReadPath(row, *this);
    ReadNumber(row, u"LINK_UseInitiatorFilter", LINK_UseInitiatorFilter);
    ReadNumber(row, u"LINK_UseCond", LINK_UseCond);
    ReadText(row, u"LINK_CondExpress", LINK_CondExpress);
    ReadText(row, u"LINK_CondDisplay", LINK_CondDisplay);
    ReadNumber(row, u"LINK_Order", LINK_Order);
    ReadNumber(row, u"LINK_Break", LINK_Break);
    ReadNumber(row, u"LINK_TextRelayPoint", LINK_TextRelayPoint);
}

// The key holds neither workflow nor category, so it tells links apart only within one workflow.
CString CLink::GetKey() const {
    return FormatString(CString(u"%s\\%s\\%s"), LINK_FromNodeName, LINK_FromActionName,
                        LINK_ToNodeName);
}

CNode::CNode(const tessaron::Recordset& row) {
    ReadText(row, u"NODE_WfCatName", NODE_WfCatName);
    ReadText(row, u"NODE_WfName", NODE_WfName);
    ReadText(row, u"NODE_NodeName", NODE_NodeName);
    ReadNumber(row, u"NODE_NodeType", NODE_NodeType);
    LONG x = 0, y = 0, cx = 0, cy = 0;
    ReadNumber(row, u"NODE_x", x);
    ReadNumber(row, u"NODE_y", y);
    ReadNumber(row, u"NODE_cx", cx);
    ReadNumber(row, u"NODE_cy", cy);
    // The table keeps position and size, the rectangle its edges: x 10, y 20, cx 100, cy 40 become
    // (10, 20, 110, 60).
    NODE_Rect = CRect(x, y, x + cx, y + cy);
    ReadText(row, u"NODE_FormCatName", NODE_FormCatName);
    ReadText(row, u"NODE_ShapeName", NODE_ShapeName);
    ReadNumber(row, u"NODE_RecpPolicy", NODE_RecpPolicy);
    ReadNumber(row, u"NODE_EN_Enable", NODE_EN_Enable);
    ReadNumber(row, u"NODE_ENN_Enable", NODE_ENN_Enable);
    ReadNumber(row, u"NODE_ENH_Enable", NODE_ENH_Enable);
    ReadNumber(row, u"NODE_ENE_Enable", NODE_ENE_Enable);
    ReadHours(row, u"NODE_ENN_From", NODE_ENN_FromMode, NODE_ENN_FromHours, NODE_ENN_FromField);
    ReadHours(row, u"NODE_ENH_From", NODE_ENH_FromMode, NODE_ENH_FromHours, NODE_ENH_FromField);
    ReadHours(row, u"NODE_ENE_From", NODE_ENE_FromMode, NODE_ENE_FromHours, NODE_ENE_FromField);
    ReadHours(row, u"NODE_ENN_Every", NODE_ENN_EveryMode, NODE_ENN_EveryHours, NODE_ENN_EveryField);
    ReadHours(row, u"NODE_ENH_Every", NODE_ENH_EveryMode, NODE_ENH_EveryHours, NODE_ENH_EveryField);
    ReadHours(row, u"NODE_ENE_Every", NODE_ENE_EveryMode, NODE_ENE_EveryHours, NODE_ENE_EveryField);
    ReadNumber(row, u"NODE_EP_Enable", NODE_EP_Enable);
    ReadHours(row, u"NODE_EP_Hours", NODE_EP_HoursMode, NODE_EP_Hours, NODE_EP_HoursField);
    ReadNumber(row, u"NODE_EP_ProcType", NODE_EP_ProcType);
    ReadText(row, u"NODE_EP_AutoProcActName", NODE_EP_AutoProcActName);
    ReadNumber(row, u"NODE_Flag", NODE_Flag);
    ReadText(row, u"NODE_SPM1", NODE_SPM1);
    ReadText(row, u"NODE_SPM2", NODE_SPM2);
    ReadText(row, u"NODE_SPM3", NODE_SPM3);
    ReadText(row, u"NODE_SPM4", NODE_SPM4);
    ReadText(row, u"NODE_SPM5", NODE_SPM5);
    ReadText(row, u"NODE_TPM1", NODE_TPM1);
}

CSchema::CSchema(const tessaron::Recordset& row) {
    ReadText(row, u"SCHEMA_Name", SCHEMA_Name);
    ReadText(row, u"SCHEMA_Desc", SCHEMA_Desc);
    CString cycle;
    ReadText(row, u"SCHEMA_Cycle", cycle);
    // The column holds the cycle's word, not its number, so it is read as text and converted; a
    // column without text leaves `cycle` empty and gives 1.
    SCHEMA_Cycle = server::SchemaCycleOf(cycle);
    ReadNumber(row, u"SCHEMA_LPM1", SCHEMA_LPM1);
    ReadNumber(row, u"SCHEMA_LPM2", SCHEMA_LPM2);
    ReadNumber(row, u"SCHEMA_LPM3", SCHEMA_LPM3);
    ReadNumber(row, u"SCHEMA_LPM4", SCHEMA_LPM4);
    ReadNumber(row, u"SCHEMA_LPM5", SCHEMA_LPM5);
    ReadNumber(row, u"SCHEMA_LPM6", SCHEMA_LPM6);
    ReadDate(row, u"SCHEMA_StartDt", SCHEMA_StartDt);
    ReadText(row, u"SCHEMA_WFCat", SCHEMA_WFCat);
    ReadText(row, u"SCHEMA_WFName", SCHEMA_WFName);
    ReadNumber(row, u"SCHEMA_Priority", SCHEMA_Priority);
    ReadNumber(row, u"SCHEMA_Active", SCHEMA_Active);
    ReadDate(row, u"SCHEMA_LastInstance", SCHEMA_LastInstance);
}

CFormPublish::CFormPublish(const tessaron::Recordset& row) {
    ReadText(row, u"PUBLISH_Form", PUBLISH_Form);
    ReadNumber(row, u"PUBLISH_ActiveVer", PUBLISH_ActiveVer);
}

CWorkflowCat::CWorkflowCat(const tessaron::Recordset& row) {
    ReadText(row, u"WFCAT_Name", WFCAT_Name);
}

CWorkflow::CWorkflow(const tessaron::Recordset& row) {
    ReadText(row, u"WF_Name", WF_Name);
    ReadText(row, u"WF_Cat", WF_Cat);
    ReadText(row, u"WF_Creator", WF_Creator);
    ReadDate(row, u"WF_Created", WF_Created);
    ReadText(row, u"WF_Modifier", WF_Modifier);
    ReadDate(row, u"WF_Modifyed", WF_Modifyed);
    ReadNumber(row, u"WF_Active", WF_Active);
}

}  // namespace tessaron::server
