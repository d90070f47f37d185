/*
 * Builds schedule records and exchanges them with the server. The constructors all go through Set,
 * which stores a cycle number and its time values in numbered slots; how a slot is read depends on
 * the cycle. Insert, Update and Rename then send the record and load it again from the reply, and
 * receivers travel as further items behind the schedule.
 */
#include "foundation/client/Schema.h"

#include "foundation/client/BPConnection.h"
#include "foundation/client/Exchange.h"

using namespace tessaron::protocol;

namespace tessaron::client {

CSchema::CSchema(const CString& name, const COleDateTime& start, LONG p1, LONG p2,
                 const CString& category, const CString& workflow, LONG priority, LONG active) {
    Set(name, start, 1, {p1, p2}, category, workflow, priority, active);
}

CSchema::CSchema(const CString& name, const COleDateTime& start, LONG p1, LONG p2, LONG p3,
                 const CString& category, const CString& workflow, LONG priority, LONG active,
                 LONG weekly) {
    // Three values fit two cycles, so the flag decides how p1 is read. With 2, 9, 30 a non-zero
    // flag gives cycle 2, Monday at 9:30, and 0 gives cycle 3, the second day of the month at
    // 9:30.
    Set(name, start, weekly != 0 ? 2 : 3, {p1, p2, p3}, category, workflow, priority, active);
}

CSchema::CSchema(const CString& name, const COleDateTime& start, LONG p1, LONG p2, LONG p3, LONG p4,
                 const CString& category, const CString& workflow, LONG priority, LONG active) {
    Set(name, start, 4, {p1, p2, p3, p4}, category, workflow, priority, active);
}

CSchema::CSchema(const CString& name, const COleDateTime& start, LONG p1, LONG p2, LONG p3, LONG p4,
                 LONG p5, const CString& category, const CString& workflow, LONG priority,
                 LONG active) {
    Set(name, start, 5, {p1, p2, p3, p4, p5}, category, workflow, priority, active);
}

void CSchema::Set(const CString& name, const COleDateTime& start, LONG cycle,
                  std::initializer_list<LONG> parameters, const CString& category,
                  const CString& workflow, LONG priority, LONG active) {
    // Must come before the assignments, which fill only some of the slots; the others keep what
    // Reset left in them.
    Reset();
    SCHEMA_Name = name;
    SCHEMA_StartDt = start;
    SCHEMA_Cycle = cycle;
    LONG* slots[] = {&SCHEMA_LPM1, &SCHEMA_LPM2, &SCHEMA_LPM3,
                     &SCHEMA_LPM4, &SCHEMA_LPM5, &SCHEMA_LPM6};
    int i = 0;
    // The list may hold at most six values, one for each slot; the constructors pass two to five.
    // For a daily schedule {9, 30} puts 9 in SCHEMA_LPM1 and 30 in SCHEMA_LPM2.
    for (LONG p : parameters) *slots[i++] = p;
    SCHEMA_WFCat = category;
    SCHEMA_WFName = workflow;
    SCHEMA_Priority = priority;
    SCHEMA_Active = active;
}

void CSchema::Insert(const CBPConnection& connection, CUserElements& receivers, int option) {
    const CPackage reply = Request(request::kSchemaInsert)
                               .Params({option})
                               .Item(*this)
                               .Items(receivers)
                               .Exchange(connection);
    // Only the schedule is loaded from the reply; the receivers are not read back here.
    LoadRecord(*this, reply, request::kSchemaInsert);
}

void CSchema::Update(const CBPConnection& connection, CUserElements& receivers) {
    const CPackage reply =
        Request(request::kSchemaUpdate).Item(*this).Items(receivers).Exchange(connection);
    LoadRecord(*this, reply, request::kSchemaUpdate);
}

void CSchema::Delete(const CBPConnection& connection) {
    Request(request::kSchemaDelete).Item(*this).Exchange(connection);
}

void CSchema::Rename(const CBPConnection& connection, const CString& newName, int option) {
    const CPackage reply =
        Request(request::kSchemaRename).Params({newName, option}).Item(*this).Exchange(connection);
    LoadRecord(*this, reply, request::kSchemaRename);
}

void CSchema::GetUserElements(const CBPConnection& connection, CUserElements* receivers) {
    const CPackage reply =
        Request(request::kSchemaGetUserElements).Item(*this).Exchange(connection);
    // The request is sent even when the pointer is null; the reply is then dropped.
    if (receivers != nullptr) ReplaceFromReply(*receivers, reply);
}

void CSchemas::Open(const CBPConnection& connection, int option) {
    ReplaceFromReply(*this, Request(request::kSchemasOpen).Params({option}).Exchange(connection));
}

void CSchemas::Delete(const CBPConnection& connection) {
    Request(request::kSchemasDelete).Items(*this).Exchange(connection);
    RemoveAll();
}

}  // namespace tessaron::client
