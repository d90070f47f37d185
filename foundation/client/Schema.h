// CSchema and CSchemas: schedules that make the server start a workflow at fixed times (daily,
// weekly, monthly, yearly or once), with their receivers as user elements.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/client/UserElement.h"
#include "foundation/records/DefinitionRecords.h"
#include "platform/text/String.h"
#include "platform/time/OleDateTime.h"

namespace tessaron::client {

class CBPConnection;

class CSchema : public CBSchema {
public:
    CSchema() = default;
    // Daily at hour p1, minute p2.
    CSchema(const CString& name, const COleDateTime& start, LONG p1, LONG p2,
            const CString& category, const CString& workflow, LONG priority, LONG active);
    // Weekly (day of the week 1 Sunday .. 7 Saturday, hour, minute) when `weekly` is not 0, else
    // monthly (day of the month, hour, minute).
    CSchema(const CString& name, const COleDateTime& start, LONG p1, LONG p2, LONG p3,
            const CString& category, const CString& workflow, LONG priority, LONG active,
            LONG weekly);
    // Yearly: month, day, hour, minute.
    CSchema(const CString& name, const COleDateTime& start, LONG p1, LONG p2, LONG p3, LONG p4,
            const CString& category, const CString& workflow, LONG priority, LONG active);
    // Once: year, month, day, hour, minute.
    CSchema(const CString& name, const COleDateTime& start, LONG p1, LONG p2, LONG p3, LONG p4,
            LONG p5, const CString& category, const CString& workflow, LONG priority, LONG active);

    void Insert(const CBPConnection& connection, CUserElements& receivers, int option);
    void Update(const CBPConnection& connection, CUserElements& receivers);
    void Delete(const CBPConnection& connection);
    void Rename(const CBPConnection& connection, const CString& newName, int option);
    // Replaces the list with the schedule's receivers.
    void GetUserElements(const CBPConnection& connection, CUserElements* receivers);

private:
    void Set(const CString& name, const COleDateTime& start, LONG cycle,
             std::initializer_list<LONG> parameters, const CString& category,
             const CString& workflow, LONG priority, LONG active);
};

class CSchemas : public Collection<CSchema> {
public:
    void Open(const CBPConnection& connection, int option);
    // Deletes every schedule of the list on the server, then empties the list.
    void Delete(const CBPConnection& connection);
};

}  // namespace tessaron::client
