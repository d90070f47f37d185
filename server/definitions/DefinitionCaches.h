// The accessors of the definition store's seven table caches: workflow categories, workflows,
// nodes, links, actions, schedules and form publishing rows. They work as the directory's do
// (server/directory/MemCaches.h): an accessor is built on the stack of an operation with the
// caller's worker slot and connection; the constructor loads the table when it is marked for
// reload (or when forced) and each lookup locks the cache for that one call. Results are copies;
// orders are those of the load statements.
#pragma once

#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/text/String.h"
#include "server/definitions/DefinitionRows.h"
#include "server/directory/MemCaches.h"
#include "server/store/TableCache.h"

namespace tessaron::server {

class CMemWorkflowCats {
public:
    CMemWorkflowCats(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemWorkflowCats() = default;
    void GetAll(CWorkflowCats& out) const;
    CWorkflowCat FindByName(const CString& name) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemWorkflows {
public:
    CMemWorkflows(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemWorkflows() = default;
    void GetAll(CWorkflows& out) const;
    CWorkflow FindWorkflow(const CString& category, const CString& name) const;
    int GetWorkflowsOfCategory(const CBWorkflowCat& category, CWorkflows& out) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemNodes {
public:
    CMemNodes(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemNodes() = default;
    void GetNodesOfWorkflow(CNodes& out, const CBWorkflow& workflow) const;
    CNode GetStartNode(const CBWorkflow& workflow) const;
    CNode GetNode(const CBWorkflow& workflow, const CString& name) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemLinks {
public:
    CMemLinks(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemLinks() = default;
    void GetLinksOfWorkflow(CLinks& out, const CBWorkflow& workflow) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemActions {
public:
    CMemActions(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemActions() = default;
    void GetActionsOfNode(CActions& out, const CBNode& node) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemSchemas {
public:
    CMemSchemas(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemSchemas() = default;
    void GetAll(CSchemas& out) const;
    CSchema FindByName(const CString& name) const;

private:
    int m_slot;  // the thread's worker slot
};

class CMemFormPublish {
public:
    CMemFormPublish(int slot, tessaron::Connection& conn, BOOL force);
    virtual ~CMemFormPublish() = default;
    // The published version of the form category (its name); number -1 when none.
    CBVersion GetActiveVersion(const CString& formCategory) const;

private:
    int m_slot;  // the thread's worker slot
};

}  // namespace tessaron::server
