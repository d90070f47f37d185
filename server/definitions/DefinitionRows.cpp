/*
 * Converts definition records to and from database rows. For most records a constexpr column table
 * says how the fields are stored; the constructor reads a row through it with ReadRow and RowOf
 * writes through the same table, so both directions change together. Fields whose stored form
 * differs from the member, such as link routes, node rectangles, hour settings and cycle names,
 * bring their own pair of functions. The form publishing record is read column by column instead
 * and has no RowOf.
 */
#include "server/definitions/DefinitionRows.h"

#include <cstdlib>
#include <string>

#include "server/directory/DirectorySql.h"
#include "server/sql/SqlText.h"

namespace tessaron::server {

using server::ReadDate;
using server::ReadText;

// Writes each point as a move along one axis: (-40, 0) and (0, 35) give "x-40,y35". A point that
// moves along both axes cannot be expressed, so the text is emptied and FALSE returned, never half
// a route. A point of (0, 0) becomes "x0", and an empty array succeeds with empty text.
BOOL FormatLinkPath(const CDWordArray& points, CString& text) {
    text.Empty();
    for (int i = 0; i < points.GetSize(); ++i) {
        const int x = LinkPathDX(points[i]), y = LinkPathDY(points[i]);
        if (x != 0 && y != 0) {
            text.Empty();
            return FALSE;
        }
        if (!text.IsEmpty()) text += u",";
        text += y == 0 ? FormatString(CString(u"x%d"), x) : FormatString(CString(u"y%d"), y);
    }
    return TRUE;
}

// The reverse of FormatLinkPath, taking the axis letter in either case. Points are added to what
// the array already holds, so the caller empties it first. FALSE means empty text or a piece that
// starts with another letter; points read before such a piece stay in the array.
BOOL ParseLinkPath(const CString& text, CDWordArray& points) {
    if (text.IsEmpty()) return FALSE;
    int start = 0;
    // After the last piece `start` is one past the length, which ends the loop. A trailing comma
    // leaves it equal to the length, giving one last empty piece that is skipped, as in "x5,".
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
        // The axis that the piece does not name gets 0, so each point moves one way only.
        points.Add(isX ? LinkPathWord(value, 0) : LinkPathWord(0, value));
    }
    return TRUE;
}

namespace {
// The position is the meaning: entry i stands for cycle i + 1, so reordering the names would
// change what stored schedules mean. Both functions below count on exactly five entries.
constexpr const char16_t* kCycleTexts[] = {u"Daily", u"Weekly", u"Monthly", u"Annual", u"Date"};
}  // namespace

CString SchemaCycleText(LONG cycle) {
    return cycle >= 1 && cycle <= 5 ? CString(kCycleTexts[cycle - 1]) : CString();
}

// Compares without regard to case, so "weekly" gives 2. Text that matches no name, empty text
// included, gives 1, the daily cycle.
LONG SchemaCycleOf(const CString& text) {
    for (LONG i = 0; i < 5; ++i) {
        if (text.CompareNoCase(CString(kCycleTexts[i])) == 0) return i + 1;
    }
    return 1;
}

namespace {

using server::Column;
using server::ColumnRule;
using tessaron::Recordset;

// One hour setting kept as one text: a number of hours, or the name of a form field.
template <LONG CBNode::*Mode, double CBNode::*Hours, CString CBNode::*Field>
void ReadHours(const server::Row& row, const char16_t* column, CBNode& node) {
    // A value that is not text (NULL) keeps the record's default hours.
    CString text(u"\x1");
    ReadText(row, column, text);
    // The marker is still there only if ReadText assigned nothing. Empty text is a value of its
    // own and goes on to be parsed.
    if (text == u"\x1") return;
    BOOL isName = FALSE;
    double number = 0.0;
    CString name;
    // Yields either a number or a field name, and mode, hours and field are then set together so
    // that they cannot disagree. The text Days gives mode 1 with that field, and 2.57 gives mode 0
    // with 2.5 hours.
    server::ParseHoursText(text, isName, number, name);
    node.*Mode = isName ? 1 : 0;
    node.*Hours = number;
    node.*Field = name;
}

// Folds mode, hours and field into the one text column that ReadHours takes apart again.
template <LONG CBNode::*Mode, double CBNode::*Hours, CString CBNode::*Field>
void WriteHours(const CBNode& node, const char16_t* column, RowValues& values) {
    values.Add(column, server::BoundText(FormatNumberOrName(node.*Mode != 0 ? TRUE : FALSE,
                                                            node.*Hours, node.*Field, 1)));
}

// The hour setting `name` (NODE_<name>) from its mode, hours and field members.
#define TESSARON_NODE_HOURS(name, mode, hours, field)                                       \
    {                                                                                       \
        "NODE_" #mode, ColumnRule::kOwn, u"NODE_" #name,                                    \
            &ReadHours<&CBNode::NODE_##mode, &CBNode::NODE_##hours, &CBNode::NODE_##field>, \
            &WriteHours<&CBNode::NODE_##mode, &CBNode::NODE_##hours, &CBNode::NODE_##field> \
    }

// SYS_BPS_ACTIONS (and ACT_Order), SYS_BPS_LINKS, SYS_BPS_NODES, SYS_BPS_SCHEMAS, SYS_BPS_WFS and
// SYS_BPS_WFCATS, one column per field.
constexpr Column<CBAction> kActionColumns[] = {
    {"ACT_WfCatName"},
    {"ACT_WfName"},
    {"ACT_NodeName"},
    {"ACT_ActionName"},
    {"ACT_GotoEndAsReject", ColumnRule::kBit},
    {"ACT_Auth", ColumnRule::kBit},
    {"ACT_Memo", ColumnRule::kBit},
};
// Checked while compiling, so a table that does not cover its record's fields stops the build
// instead of dropping a column at run time.
static_assert(server::CoversFields(kActionColumns));

constexpr Column<CBLink> kLinkColumns[] = {
    {"LINK_WfCatName"},
    {"LINK_WfName"},
    {"LINK_FromNodeName"},
    {"LINK_FromActionName"},
    {"LINK_ToNodeName"},
    // The route and whether the link routes itself: a route that cannot be written, or read
    // back, leaves the link to route itself.
    {"LINK_AutoPath", ColumnRule::kOwn, u"LINK_AutoPath",
     [](const server::Row& row, const char16_t* column, CBLink& link) {
         // The flag must be read before the route, because an unreadable route overrides it
         // further down.
         server::ReadNumber(row, column, link.LINK_AutoPath);
         CString text(u"\x1");
         ReadText(row, u"LINK_Path", text);
         // ParseLinkPath only adds points, so the list has to be empty before it runs.
         link.LINK_Path.RemoveAll();
         if (text == u"\x1") return;  // NULL: no points, AutoPath as read
         // With a stored flag of 0 and a route such as "z5", the link ends up routing itself.
         if (!server::ParseLinkPath(text, link.LINK_Path)) link.LINK_AutoPath = 1;
     },
     [](const CBLink& link, const char16_t* column, RowValues& values) {
         CString path;
         const bool written = server::FormatLinkPath(link.LINK_Path, path) != FALSE;
         // The flag is stored as 0 only if the link has a fixed route and that route could be
         // written. A point of (3, 4) makes the formatting fail, so 1 is stored whatever the flag
         // was.
         values.Add(column, CComVariant(written && !link.LINK_AutoPath ? 0 : 1));
         // This entry writes the route column as well, which is why LINK_Path has only a kPart
         // entry below.
         values.Add(u"LINK_Path", server::BoundText(path));
     }},
    {"LINK_Path", ColumnRule::kPart},
    {"LINK_UseInitiatorFilter", ColumnRule::kBit},
    {"LINK_UseCond", ColumnRule::kBit},
    {"LINK_CondExpress"},
    {"LINK_CondDisplay"},
    {"LINK_Order"},
    {"LINK_Break", ColumnRule::kBit},
    {"LINK_TextRelayPoint"},
};
static_assert(server::CoversFields(kLinkColumns));

constexpr Column<CBNode> kNodeColumns[] = {
    {"NODE_WfCatName"},
    {"NODE_WfName"},
    {"NODE_NodeName"},
    {"NODE_NodeType"},
    // The rectangle as its corner and size.
    {"NODE_Rect", ColumnRule::kOwn, u"NODE_x",
     [](const server::Row& row, const char16_t*, CBNode& node) {
         // Starting from 0 keeps the rectangle defined even if a read assigns nothing.
         LONG x = 0, y = 0, cx = 0, cy = 0;
         server::ReadNumber(row, u"NODE_x", x);
         server::ReadNumber(row, u"NODE_y", y);
         server::ReadNumber(row, u"NODE_cx", cx);
         server::ReadNumber(row, u"NODE_cy", cy);
         // CRect holds edges, not a size, so the size is added to the corner here; the writer
         // below gets it back through Width and Height.
         node.NODE_Rect = CRect(x, y, x + cx, y + cy);
     },
     [](const CBNode& node, const char16_t*, RowValues& values) {
         const CRect& r = node.NODE_Rect;
         values.Add(u"NODE_x", CComVariant(r.left));
         values.Add(u"NODE_y", CComVariant(r.top));
         values.Add(u"NODE_cx", CComVariant(r.Width()));
         values.Add(u"NODE_cy", CComVariant(r.Height()));
     }},
    {"NODE_FormCatName"},
    {"NODE_ShapeName"},
    {"NODE_RecpPolicy"},
    {"NODE_EN_Enable", ColumnRule::kBit},
    {"NODE_ENN_Enable", ColumnRule::kBit},
    {"NODE_ENH_Enable", ColumnRule::kBit},
    {"NODE_ENE_Enable", ColumnRule::kBit},
    TESSARON_NODE_HOURS(ENN_From, ENN_FromMode, ENN_FromHours, ENN_FromField),
    TESSARON_NODE_HOURS(ENH_From, ENH_FromMode, ENH_FromHours, ENH_FromField),
    TESSARON_NODE_HOURS(ENE_From, ENE_FromMode, ENE_FromHours, ENE_FromField),
    {"NODE_ENN_FromHours", ColumnRule::kPart},
    {"NODE_ENH_FromHours", ColumnRule::kPart},
    {"NODE_ENE_FromHours", ColumnRule::kPart},
    {"NODE_ENN_FromField", ColumnRule::kPart},
    {"NODE_ENH_FromField", ColumnRule::kPart},
    {"NODE_ENE_FromField", ColumnRule::kPart},
    TESSARON_NODE_HOURS(ENN_Every, ENN_EveryMode, ENN_EveryHours, ENN_EveryField),
    TESSARON_NODE_HOURS(ENH_Every, ENH_EveryMode, ENH_EveryHours, ENH_EveryField),
    TESSARON_NODE_HOURS(ENE_Every, ENE_EveryMode, ENE_EveryHours, ENE_EveryField),
    {"NODE_ENN_EveryHours", ColumnRule::kPart},
    {"NODE_ENH_EveryHours", ColumnRule::kPart},
    {"NODE_ENE_EveryHours", ColumnRule::kPart},
    {"NODE_ENN_EveryField", ColumnRule::kPart},
    {"NODE_ENH_EveryField", ColumnRule::kPart},
    {"NODE_ENE_EveryField", ColumnRule::kPart},
    {"NODE_EP_Enable", ColumnRule::kBit},
    TESSARON_NODE_HOURS(EP_Hours, EP_HoursMode, EP_Hours, EP_HoursField),
    {"NODE_EP_Hours", ColumnRule::kPart},
    {"NODE_EP_HoursField", ColumnRule::kPart},
    {"NODE_EP_ProcType"},
    {"NODE_EP_AutoProcActName"},
    {"NODE_Flag"},
    {"NODE_SPM1", ColumnRule::kTextOrNull},
    {"NODE_SPM2", ColumnRule::kTextOrNull},
    {"NODE_SPM3", ColumnRule::kTextOrNull},
    {"NODE_SPM4", ColumnRule::kTextOrNull},
    {"NODE_SPM5", ColumnRule::kTextOrNull},
    {"NODE_TPM1", ColumnRule::kTextOrNull},
};
// Each hour setting has one entry with functions, named after its mode. Its hours and field
// members are listed as kPart because those functions fill and store them too.
static_assert(server::CoversFields(kNodeColumns));
#undef TESSARON_NODE_HOURS

constexpr Column<CBSchema> kScheduleColumns[] = {
    {"SCHEMA_Name"},
    {"SCHEMA_Desc", ColumnRule::kTextOrNull},
    // The cycle by its name.
    {"SCHEMA_Cycle", ColumnRule::kOwn, u"SCHEMA_Cycle",
     [](const server::Row& row, const char16_t* column, CBSchema& s) {
         CString cycle;
         ReadText(row, column, cycle);
         // `cycle` starts out empty, so a column without text ends up as cycle 1.
         s.SCHEMA_Cycle = server::SchemaCycleOf(cycle);
     },
     [](const CBSchema& s, const char16_t* column, RowValues& values) {
         values.Add(column, server::BoundText(server::SchemaCycleText(s.SCHEMA_Cycle)));
     }},
    {"SCHEMA_LPM1"},
    {"SCHEMA_LPM2"},
    {"SCHEMA_LPM3"},
    {"SCHEMA_LPM4"},
    {"SCHEMA_LPM5"},
    {"SCHEMA_LPM6"},
    {"SCHEMA_StartDt"},
    {"SCHEMA_WFCat"},
    {"SCHEMA_WFName"},
    {"SCHEMA_Priority"},
    {"SCHEMA_Active", ColumnRule::kBit},
    {"SCHEMA_LastInstance"},
};
static_assert(server::CoversFields(kScheduleColumns));

constexpr Column<CBWorkflow> kWorkflowColumns[] = {
    {"WF_Name"},
    {"WF_Cat"},
    {"WF_Creator"},
    {"WF_Created"},
    {"WF_Modifier", ColumnRule::kTextOrNull},
    {"WF_Modifyed"},
    {"WF_Active", ColumnRule::kBit},
};
static_assert(server::CoversFields(kWorkflowColumns));

// WFCAT_Order, by which the category cache sorts, is not in this table, so RowOf does not supply
// it for a category.
constexpr Column<CBWorkflowCat> kWorkflowCatColumns[] = {{"WFCAT_Name"}};
static_assert(server::CoversFields(kWorkflowCatColumns));

}  // namespace

CAction::CAction(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kActionColumns);
}

CLink::CLink(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kLinkColumns);
}

// The key names source node, action and target node but not the workflow, so links of two
// workflows can have the same key.
CString CLink::GetKey() const {
    return LinkFilterKey(*this);
}

// The members have their defaults before the body runs, so an hour setting that is NULL in the row
// keeps its default.
CNode::CNode(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kNodeColumns);
}

CSchema::CSchema(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kScheduleColumns);
}

CFormPublish::CFormPublish(const tessaron::server::Row& row) {
    ReadText(row, u"PUBLISH_Form", PUBLISH_Form);
    server::ReadNumber(row, u"PUBLISH_ActiveVer", PUBLISH_ActiveVer);
}

// The block must not be null. It is emptied first so that a reused block does not pile up fields;
// the form name comes first and the version second.
void CFormPublish::GetBlock(CBlock* block) const {
    block->m_Fields.RemoveAll();
    block->m_Fields.Add(CField(PUBLISH_Form));
    block->m_Fields.Add(CField(PUBLISH_ActiveVer));
}

CWorkflowCat::CWorkflowCat(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kWorkflowCatColumns);
}

CWorkflow::CWorkflow(const tessaron::server::Row& row) {
    server::ReadRow(row, *this, kWorkflowColumns);
}

// The result holds no ACT_Order, the column by which the action cache sorts the actions of a node,
// because kActionColumns has no entry for it.
RowValues RowOf(const CBAction& action) {
    return WriteRow(action, kActionColumns);
}
// A route that cannot be formatted does not fail the call; the row then says that the link routes
// itself.
RowValues RowOf(const CBLink& link) {
    return WriteRow(link, kLinkColumns);
}
// Columns and members do not pair up one to one: the rectangle spreads over four columns, while
// each hour setting packs three members into one.
RowValues RowOf(const CBNode& node) {
    return WriteRow(node, kNodeColumns);
}
RowValues RowOf(const CBSchema& schedule) {
    return WriteRow(schedule, kScheduleColumns);
}
RowValues RowOf(const CBWorkflow& workflow) {
    return WriteRow(workflow, kWorkflowColumns);
}
RowValues RowOf(const CBWorkflowCat& category) {
    return WriteRow(category, kWorkflowCatColumns);
}

}  // namespace tessaron::server
