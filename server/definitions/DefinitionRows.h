// The server's definition records as the definition caches hold them: actions, links, nodes,
// schedules, form publishing rows, workflow categories and workflows, each built from a row of
// its table, and their arrays. Their list members (a node's actions and user elements, a link's
// initiator filter, a workflow's nodes and links) stay empty in the caches; callers fill copies.
#pragma once

#include "foundation/records/Records.h"
#include "platform/containers/Arrays.h"
#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/directory/UserElement.h"
#include "server/sql/Rows.h"
#include "server/store/RecordRows.h"

namespace tessaron::server {

// The text form of a link's drawn route (LINK_Path): the points in order, joined by ",", each
// "x%d" (a point with y 0) or "y%d" (x 0, y not 0). FALSE, with an empty text, when a point has
// both coordinates set.
BOOL FormatLinkPath(const CDWordArray& points, CString& text);
// Reads the points of a route text; empty pieces are skipped and reading stops at a piece that
// begins with neither "x" nor "y" (either case). FALSE for an empty text or a bad piece; the
// points read before it stay.
BOOL ParseLinkPath(const CString& text, CDWordArray& points);

// A schedule's cycle as SCHEMA_Cycle keeps it: 1 "Daily", 2 "Weekly", 3 "Monthly", 4 "Annual",
// 5 "Date"; an empty text for another number. Reading compares without regard to case and
// gives 1 for a text outside the table.
CString SchemaCycleText(LONG cycle);
LONG SchemaCycleOf(const CString& text);

// The row of each definition table as its record gives it, one column per field (the tables'
// column lists, read by the row constructors below); the callers add the order columns and
// choose the columns an update sets.
RowValues RowOf(const CBAction& action);
RowValues RowOf(const CBLink& link);
RowValues RowOf(const CBNode& node);
RowValues RowOf(const CBSchema& schedule);
RowValues RowOf(const CBWorkflow& workflow);
RowValues RowOf(const CBWorkflowCat& category);

class CAction : public CBAction {
public:
    CAction() = default;
    explicit CAction(const tessaron::server::Row& row);
};
class CActions : public CArray<CAction> {};

class CLink : public CBLink {
public:
    CLink() = default;
    explicit CLink(const tessaron::server::Row& row);
    // "from node\from action\to node": the key the link's initiator filter is filed under.
    virtual CString GetKey() const;

    CUserElements m_InitiatorFilter;
};
class CLinks : public CArray<CLink> {};

class CNode : public CBNode {
public:
    CNode() = default;
    explicit CNode(const tessaron::server::Row& row);

    CActions m_Actions;
    CUserElements m_Receptors;
    CUserElements m_MailTo;
    CUserElements m_MailCc;
    CUserElements m_MailBcc;
};
class CNodes : public CArray<CNode> {};

class CSchema : public CBSchema {
public:
    CSchema() = default;
    explicit CSchema(const tessaron::server::Row& row);
};
class CSchemas : public CArray<CSchema> {};

class CFormPublish {
public:
    CFormPublish() = default;
    explicit CFormPublish(const tessaron::server::Row& row);
    virtual ~CFormPublish() = default;
    // The row as a block of its two fields (what the cache's contents are made of).
    void GetBlock(CBlock* block) const;

    CString PUBLISH_Form;         // the form category's name
    LONG PUBLISH_ActiveVer = -1;  // the published version number
};
class CFormPublishes : public CArray<CFormPublish> {};

class CWorkflow;
class CWorkflows;

class CWorkflowCat : public CBWorkflowCat {
public:
    CWorkflowCat() = default;
    explicit CWorkflowCat(const CString& name) { WFCAT_Name = name; }
    explicit CWorkflowCat(const tessaron::server::Row& row);
};
class CWorkflowCats : public CArray<CWorkflowCat> {};

class CWorkflow : public CBWorkflow {
public:
    CWorkflow() = default;
    explicit CWorkflow(const tessaron::server::Row& row);

    CUserElements m_UserElements;
    CNodes m_Nodes;
    CLinks m_Links;
};
class CWorkflows : public CArray<CWorkflow> {};

}  // namespace tessaron::server
