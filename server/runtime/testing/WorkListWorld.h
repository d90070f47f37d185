// Test world of the work lists and statistics: the directory fixture's organisation, six
// workflows of category HR with read permissions, thirteen tasks and the steps below, and a clock
// standing at 2024-06-15 12:00.
//
//   Leave    everyone reads                         tasks 1 alice (2024-04-15 10:00-11:30),
//                                                    2 bob (2023-08-15 10:00-10:30),
//                                                    3 ghost (open, no user row),
//                                                    12 alice (disabled, finished)
//   Expense  supervisors of the initiator and role  tasks 4 alice (10:00-12:00), 5 bob
//            Auditors read; bob is refused           (10:00-11:00), 6 carol (open)
//   Secret   everyone refused (and allowed)          task 7 alice (finished)
//   Mixed    everyone reads, but the initiator's     tasks 8 alice (10:00-10:10), 9 carol
//            supervisors are refused                 (open), 10 ghost (open)
//   Form     the users of a form field, and alice    task 11 bob (open)
//   Bare     no permission at all                    task 13 alice (open)
//
// Supervisors: eastlead and carol of alice and bob; salesboss of carol and eastlead.
// Steps are told apart by PRC_Note:
//   w1..w8  work-list steps (open unless said): w1 alice, task 1, received 06-01; w2 alice,
//           task 4, 06-05, form Exp v1 Apply; w3 alice sent back, task 8; w4 alice finished;
//           w5 "ALICE", task 2, 06-03; w6 shared with alice and bob, nobody took it, task 5;
//           w7 shared with alice, taken by carol; w8 shared with alice, finished.
//   h1..h11 processed steps at Leave's nodes: h1 bob Review 20 min "Approve" (task 1, form
//           Leave v2 Check); h2 carol Review 40 min (task 1, Leave v3 Check); h3 alice Start
//           (type 1, task 1, Leave v1 Apply); h4 bob Review "SYS_ACTION_timeout" (task 2); h5
//           alice Approve without receipt time (task 2); h6 bob Review of the disabled task 12;
//           h7 bob Review of Expense task 4, 60 min, form Exp v1 Claim; h8 bob Review without
//           action (task 2); h9 bob Review of the open task 3; h10 bob Review 50 min "Reject"
//           (task 2); h11 nobody's Review 6 min (task 1).
#pragma once

#include <initializer_list>
#include <set>

#include "platform/time/Clock.h"
#include "server/directory/User.h"
#include "server/directory/testing/DirectoryFixture.h"
#include "server/schema/Tallies.h"
#include "server/sql/SqlText.h"
#include "server/store/TableCache.h"

namespace tessaron::testing {

using server::CUser;
using server::FormatSqlDate;
using server::MarkAllCachesForReload;

inline CString At(int y, int m, int d, int h = 0, int mi = 0) {
    return FormatSqlDate(COleDateTime(y, m, d, h, mi, 0), FALSE);
}

inline void LoadWorkListWorld(DirectoryDatabase& db) {
    db.LoadOrganisation();
    const CString deny = u"131072";
    db.Exec(
        u"DELETE FROM SYS_INST_PRCS;\n"
        u"INSERT INTO SYS_BPS_WFCATS (WFCAT_Name) VALUES (N'HR');\n"
        u"INSERT INTO SYS_BPS_WFS (WF_Name,WF_Cat,WF_Created) VALUES "
        u"(N'Leave',N'HR',1.0),(N'Expense',N'HR',2.0),(N'Secret',N'HR',3.0),"
        u"(N'Mixed',N'HR',4.0),(N'Form',N'HR',5.0),(N'Bare',N'HR',6.0);\n"
        u"INSERT INTO SYS_BPS_NODES (NODE_WfCatName,NODE_WfName,NODE_NodeName,NODE_NodeType,"
        u"NODE_FormCatName,NODE_ShapeName) VALUES "
        u"(N'HR',N'Leave',N'Start',1,N'Leave',N'Apply'),(N'HR',N'Leave',N'Review',2,N'Leave',"
        u"N'Check'),(N'HR',N'Leave',N'Sign',9,N'Leave',N'Sign'),(N'HR',N'Leave',N'End',8,"
        u"N'Leave',N'Done');\n"
        u"INSERT INTO SYS_BPS_FORMPUBLISH (PUBLISH_Form,PUBLISH_ActiveVer) VALUES (N'Leave',3);\n"
        u"INSERT INTO SYS_BPS_USERELEMENTS (UE_Cat,UE_CatSPM1,UE_CatSPM2,UE_UserType,UE_SPM1,"
        u"UE_SPM2,UE_RelType,UE_Flag,UE_Ord) VALUES "
        u"(N'Permision',N'HR',N'Leave',10,N'',N'',0,2,0),"
        u"(N'Permision',N'HR',N'Expense',1,N'',N'',1,2,0),"
        u"(N'Permision',N'HR',N'Expense',3,N'Auditors',N'',0,2,1),"
        u"(N'Permision',N'HR',N'Expense',0,N'bob',N'',0," +
        deny +
        u",2),"
        u"(N'Permision',N'HR',N'Secret',10,N'',N'',0,131074,0),"
        u"(N'Permision',N'HR',N'Mixed',10,N'',N'',0,2,0),"
        u"(N'Permision',N'HR',N'Mixed',1,N'',N'',1," +
        deny +
        u",1),"
        u"(N'Permision',N'HR',N'Form',5,N'FORM_Data',N'Approvers',0,2,0),"
        u"(N'Permision',N'HR',N'Form',0,N'alice',N'',0,2,1);\n"
        u"INSERT INTO SYS_INST_TASKS (TASK_ID,TASK_WfCat,TASK_WfName,TASK_Enable,TASK_Finished,"
        u"TASK_Initiator,TASK_CreateTime,TASK_FinishTime,TASK_Name,TASK_Priority) VALUES "
        u"(1,N'HR',N'Leave',1,1,N'alice'," +
        At(2024, 4, 15, 10) + u"," + At(2024, 4, 15, 11, 30) +
        u",NULL,0),"
        u"(2,N'HR',N'Leave',1,1,N'bob'," +
        At(2023, 8, 15, 10) + u"," + At(2023, 8, 15, 10, 30) +
        u",N'Trip to Paris',2),"
        u"(3,N'HR',N'Leave',1,0,N'ghost'," +
        At(2024, 5, 1, 10) +
        u",NULL,N'Ghost trip',0),"
        u"(4,N'HR',N'Expense',1,1,N'alice'," +
        At(2024, 5, 15, 10) + u"," + At(2024, 5, 15, 12) +
        u",N'O''Neil expense',1),"
        u"(5,N'HR',N'Expense',1,1,N'bob'," +
        At(2024, 5, 16, 10) + u"," + At(2024, 5, 16, 11) +
        u",NULL,0),"
        u"(6,N'HR',N'Expense',1,0,N'carol'," +
        At(2024, 5, 17, 10) +
        u",NULL,NULL,0),"
        u"(7,N'HR',N'Secret',1,1,N'alice'," +
        At(2024, 5, 18, 10) + u"," + At(2024, 5, 18, 11) +
        u",NULL,0),"
        u"(8,N'HR',N'Mixed',1,1,N'alice'," +
        At(2024, 5, 19, 10) + u"," + At(2024, 5, 19, 10, 10) +
        u",NULL,0),"
        u"(9,N'HR',N'Mixed',1,0,N'carol'," +
        At(2024, 5, 20, 10) +
        u",NULL,NULL,0),"
        u"(10,N'HR',N'Mixed',1,0,N'ghost'," +
        At(2024, 5, 21, 10) +
        u",NULL,NULL,0),"
        u"(11,N'HR',N'Form',1,0,N'bob'," +
        At(2024, 5, 22, 10) +
        u",NULL,NULL,0),"
        u"(12,N'HR',N'Leave',0,1,N'alice'," +
        At(2024, 5, 23, 10) + u"," + At(2024, 5, 23, 11) +
        u",NULL,0),"
        u"(13,N'HR',N'Bare',1,0,N'alice'," +
        At(2024, 5, 24, 10) + u",NULL,NULL,0)");
    // Work-list steps.
    db.Exec(
        u"INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_IsShareProc,PRC_IsRecedeProc,PRC_NodeName,"
        u"PRC_ProcUser,PRC_RecvTime,PRC_Finished,PRC_FormFile,PRC_Note) VALUES "
        u"(1,0,0,N'Review',N'alice'," +
        At(2024, 6, 1) +
        u",0,NULL,N'w1'),"
        u"(4,0,0,N'Review',N'alice'," +
        At(2024, 6, 5) +
        u",0,N'Exp__0001__Apply.asp',N'w2'),"
        u"(8,0,1,N'Review',N'alice'," +
        At(2024, 6, 2) +
        u",0,NULL,N'w3'),"
        u"(1,0,0,N'Review',N'alice'," +
        At(2024, 6, 10) +
        u",1,NULL,N'w4'),"
        u"(2,0,0,N'Review',N'ALICE'," +
        At(2024, 6, 3) +
        u",0,NULL,N'w5'),"
        u"(5,1,0,N'Review',NULL," +
        At(2024, 6, 4) +
        u",0,NULL,N'w6'),"
        u"(6,1,0,N'Review',N'carol'," +
        At(2024, 6, 4) +
        u",0,NULL,N'w7'),"
        u"(6,1,0,N'Review',NULL," +
        At(2024, 6, 4) + u",1,NULL,N'w8')");
    db.Exec(
        u"INSERT INTO SYS_INST_SHARE (SHARE_TaskID,SHARE_ProcID,SHARE_User) "
        u"SELECT PRC_TaskID,PRC_ID,N'alice' FROM SYS_INST_PRCS WHERE PRC_Note IN "
        u"(N'w6',N'w7',N'w8');\n"
        u"INSERT INTO SYS_INST_SHARE (SHARE_TaskID,SHARE_ProcID,SHARE_User) "
        u"SELECT PRC_TaskID,PRC_ID,N'bob' FROM SYS_INST_PRCS WHERE PRC_Note = N'w6'");
    // Processed steps.
    struct Step {
        int task;
        const char16_t* node;
        const char16_t* user;  // null: nobody
        int type;
        int minutes;             // -1: no receipt time
        const char16_t* action;  // null: none
        const char16_t* form;
        const char16_t* note;
        COleDateTime day;
    };
    const COleDateTime task1(2024, 4, 15, 10, 0, 0), task2(2023, 8, 15, 10, 0, 0),
        task4(2024, 5, 15, 10, 0, 0), other(2024, 5, 23, 10, 0, 0);
    const Step steps[] = {
        {1, u"Review", u"bob", 2, 20, u"Approve", u"Leave__0002__Check.asp", u"h1", task1},
        {1, u"Review", u"carol", 2, 40, u"approve", u"Leave__0003__Check.asp", u"h2", task1},
        {1, u"Start", u"alice", 1, 5, u"Submit", u"Leave__0001__Apply.asp", u"h3", task1},
        {2, u"Review", u"bob", 2, 30, u"SYS_ACTION_timeout", u"", u"h4", task2},
        {2, u"Approve", u"alice", 2, -1, u"OK", u"", u"h5", task2},
        {12, u"Review", u"bob", 2, 15, u"Approve", u"", u"h6", other},
        {4, u"Review", u"bob", 2, 60, u"Approve", u"Exp__0001__Claim.asp", u"h7", task4},
        {2, u"Review", u"bob", 2, 25, nullptr, u"", u"h8", task2},
        {3, u"Review", u"bob", 2, 25, u"Approve", u"", u"h9", other},
        {2, u"Review", u"bob", 2, 50, u"Reject", u"", u"h10", task2},
        {1, u"Review", nullptr, 2, 6, u"Approve", u"", u"h11", task1},
    };
    CString values;
    for (const Step& s : steps) {
        const COleDateTime processed =
            s.day + COleDateTimeSpan(0, 0, s.minutes < 0 ? 30 : s.minutes, 0);
        if (!values.IsEmpty()) values += u",";
        values += FormatString(CString(u"(%d,N'%s',%s,%d,%s,%s,1,%s,N'%s',N'%s')"), s.task,
                               CString(s.node),
                               s.user ? u"N'" + CString(s.user) + u"'" : CString(u"NULL"), s.type,
                               s.minutes < 0 ? CString(u"NULL") : FormatSqlDate(s.day, FALSE),
                               FormatSqlDate(processed, FALSE),
                               s.action ? u"N'" + CString(s.action) + u"'" : CString(u"NULL"),
                               CString(s.form), CString(s.note));
    }
    db.Exec(
        u"INSERT INTO SYS_INST_PRCS (PRC_TaskID,PRC_NodeName,PRC_ProcUser,PRC_Type,PRC_RecvTime,"
        u"PRC_ProcTime,PRC_Finished,PRC_SelActName,PRC_FormFile,PRC_Note) VALUES " +
        values);
    // Written past the runtime, as an older database's history would be: its tallies recounted.
    server::RebuildTallies(db.Conn());
    MarkAllCachesForReload();
}

// The clock of the world: 2024-06-15 12:00.
inline ManualClock WorldClock() {
    return ManualClock(COleDateTime(2024, 6, 15, 12, 0, 0));
}

inline CUser WorldUser(DirectoryDatabase& db, const char16_t* account) {
    CUser user;
    user.Open(0, db.Conn(), CString(account));
    return user;
}

}  // namespace tessaron::testing
