// The request codes of the business families, and the data replies they answer with. A request
// code is 0x10GGNN and a data reply 0x20GGNN, GG naming the family and NN the operation. Requests
// that only succeed or fail, or answer yes or no, reply with the frame's codes (ProtocolCodes.h).
//
// Names follow the client call that sends the request: class without its C, then the method
// (CUser::Open sends kUserOpen); calls of the connection itself are named by their method alone.
// Every family is listed, also those the server does not serve yet. Families 0x10F0 to 0x10FF are
// the project's own: requests the desktop clients never send.
#pragma once

#include "foundation/protocol/ProtocolCodes.h"

namespace tessaron::protocol {

namespace request {

// ---- Users (0x1001) ----
inline constexpr Code kUserOpen = 0x100101;
inline constexpr Code kUserInsert = 0x100102;
inline constexpr Code kUserUpdate = 0x100103;
// The client's single-user delete; the server does not serve it (users go with kUsersDelete).
inline constexpr Code kUserDelete = 0x100104;
inline constexpr Code kUserRename = 0x100105;
inline constexpr Code kUserSetPassword = 0x100106;
inline constexpr Code kUserCheckPassword = 0x100107;
inline constexpr Code kTaskGetInitiator = 0x100108;
inline constexpr Code kUserCanTrace = 0x100109;
inline constexpr Code kUserGetSupervisors = 0x10010A;
inline constexpr Code kUserGetMyTitles = 0x10010B;
inline constexpr Code kUserGetMyRoles = 0x10010C;
inline constexpr Code kUserGetPrimaryGroup = 0x10010D;
inline constexpr Code kUserCanDelete = 0x10010E;
inline constexpr Code kUserGetPermisionFilterString = 0x10010F;
inline constexpr Code kUserCanRead = 0x100110;
inline constexpr Code kUserSetAgent = 0x100111;

// ---- User lists (0x1002, and 0x100802) ----
inline constexpr Code kUsersOpen = 0x100201;
inline constexpr Code kUsersInsert = 0x100202;
inline constexpr Code kUsersDelete = 0x100204;
inline constexpr Code kGroupLeadersGetUsers = 0x100205;
inline constexpr Code kGroupMembersGetUsers = 0x100206;
inline constexpr Code kUsersGetMembers = 0x100802;

// ---- Roles (0x1003 lists, 0x1004 one role) ----
inline constexpr Code kRolesOpen = 0x100301;
inline constexpr Code kRolesDelete = 0x100302;
inline constexpr Code kRoleInsert = 0x100401;
inline constexpr Code kRoleUpdate = 0x100402;
inline constexpr Code kRoleDelete = 0x100403;
inline constexpr Code kRoleRename = 0x100404;
inline constexpr Code kRoleGetUsers = 0x100405;

// ---- Groups (0x1005 lists and queries, 0x1006 one group, 0x1009 types, 0x100A leader types) ----
inline constexpr Code kGroupsOpenRootGroups = 0x100501;
inline constexpr Code kGroupGetChildGroups = 0x100502;
inline constexpr Code kGroupGetLeaders = 0x100503;
inline constexpr Code kGroupGetMembers = 0x100504;
inline constexpr Code kGroupGetLeaderTypes = 0x100505;
inline constexpr Code kGroupsDelete = 0x100506;
inline constexpr Code kGroupOpen = 0x100601;
inline constexpr Code kGroupInsert = 0x100602;
inline constexpr Code kGroupUpdate = 0x100603;
inline constexpr Code kGroupDelete = 0x100604;
inline constexpr Code kGroupRename = 0x100605;
inline constexpr Code kGroupMoveTo = 0x100606;
inline constexpr Code kGroupTypesOpen = 0x100901;
inline constexpr Code kGroupLeaderTypesOpen = 0x100A01;

// ---- System variables (0x1011) ----
inline constexpr Code kSysVariablesGetSupportVariables = 0x101101;
inline constexpr Code kSysVariablesOpen = 0x101102;

// ---- Database tables and views (0x100E, 0x100F, 0x1010, 0x101F) ----
inline constexpr Code kTablesOpen = 0x100E01;
inline constexpr Code kTablesOpenViews = 0x100F01;
inline constexpr Code kTableGetColumns = 0x101001;
// The form fields of a table with a task's values, and without values.
inline constexpr Code kTableGetFieldsOfTask = 0x101F01;
inline constexpr Code kTableGetFields = 0x101F02;

// ---- Server paths, information, settings and files (0x1026 to 0x102C, 0x1033, 0x1036) ----
inline constexpr Code kUploadFile = 0x102601;
inline constexpr Code kDownloadFile = 0x102602;
inline constexpr Code kGetAppPath = 0x102701;
inline constexpr Code kGetDataFilePath = 0x102702;
inline constexpr Code kGetFormFilePath = 0x102703;
inline constexpr Code kGetReportFilePath = 0x102704;
inline constexpr Code kSetBaseURL = 0x102901;
inline constexpr Code kGetServerFileInfo = 0x102A01;
inline constexpr Code kGetServerInfo = 0x102B01;
inline constexpr Code kServerInfoUpdate = 0x102B02;
// The only request an anonymous session may send.
inline constexpr Code kSysSettingOpen = 0x102C01;
// The web tier's database-connection call.
inline constexpr Code kGetDbConnectionString = 0x103301;
inline constexpr Code kGetODBCDataSourceNames = 0x103601;

// ---- Workflow definitions (0x100D) ----
inline constexpr Code kWorkflowPost = 0x100D01;
inline constexpr Code kWorkflowSaveFlowDefine = 0x100D02;
inline constexpr Code kWorkflowLoadFlowDefine = 0x100D03;
inline constexpr Code kWorkflowGetUESInitiatorFilter = 0x100D04;
inline constexpr Code kWorkflowUpdate = 0x100D05;
inline constexpr Code kWorkflowInsert = 0x100D06;
inline constexpr Code kWorkflowRename = 0x100D07;
inline constexpr Code kWorkflowCanStart = 0x100D08;
inline constexpr Code kWorkflowDelete = 0x100D09;

// ---- Workflow categories and lists (0x1016, 0x1017, 0x1019) ----
inline constexpr Code kWorkflowCatsOpen = 0x101601;
inline constexpr Code kWorkflowCatGetChildWorkflows = 0x101701;
inline constexpr Code kWorkflowsDelete = 0x101702;
inline constexpr Code kWorkflowsCopyTo = 0x101703;
inline constexpr Code kWorkflowsMoveTo = 0x101704;
inline constexpr Code kWorkflowsOpen = 0x101705;
inline constexpr Code kWorkflowCatInsert = 0x101901;
inline constexpr Code kWorkflowCatDelete = 0x101902;
inline constexpr Code kWorkflowCatRename = 0x101903;

// ---- Nodes and actions (0x101A, 0x1020, 0x102D) ----
inline constexpr Code kWorkflowGetStartNode = 0x101A01;
inline constexpr Code kNodeGetFormFile = 0x101A02;
inline constexpr Code kProcGetNode = 0x101A03;
inline constexpr Code kNodeGetActions = 0x102001;
inline constexpr Code kActionIsHQAction = 0x102D01;

// ---- Forms (0x100B, 0x1013, 0x1014, 0x1015, 0x1022, 0x1025) ----
inline constexpr Code kFormCatsOpen = 0x100B01;
inline constexpr Code kFormCatsDelete = 0x100B02;
inline constexpr Code kFormCatGetVersions = 0x101301;
inline constexpr Code kFormCatGetCurVersion = 0x101302;
inline constexpr Code kFormCatGetShapes = 0x101401;
// The form source's file; no client sends these two.
inline constexpr Code kFormSourceLoadFormFile = 0x101501;
inline constexpr Code kFormSourceSaveFormFile = 0x101502;
inline constexpr Code kFormNew = 0x101503;
inline constexpr Code kFormDelete = 0x102201;
inline constexpr Code kFormRenameShape = 0x102202;
// Against the client copy's last-write time; without a local copy, whether the file exists.
inline constexpr Code kFormIsNeedUpdate = 0x102203;
inline constexpr Code kFormExists = 0x102204;
inline constexpr Code kFormCatInsert = 0x102501;
inline constexpr Code kFormCatDelete = 0x102502;
inline constexpr Code kFormCatRename = 0x102503;
inline constexpr Code kFormCatIsCurVersionUseLast = 0x102504;
inline constexpr Code kFormCatSetCurVersionUseLast = 0x102505;
inline constexpr Code kFormCatSetCurVersion = 0x102506;

// ---- Reports (0x102E, 0x102F, 0x1030, 0x1031, 0x1032) ----
inline constexpr Code kReportCatsOpen = 0x102E01;
inline constexpr Code kReportsOpen = 0x102F01;
inline constexpr Code kReportIsNeedUpdate = 0x103001;
inline constexpr Code kReportCatInsert = 0x103101;
inline constexpr Code kReportCatRename = 0x103102;
inline constexpr Code kReportCatDelete = 0x103103;
inline constexpr Code kReportDelete = 0x103201;

// ---- Schedules (0x1034 one schedule, 0x1035 lists) ----
inline constexpr Code kSchemaInsert = 0x103401;
inline constexpr Code kSchemaUpdate = 0x103402;
inline constexpr Code kSchemaDelete = 0x103403;
inline constexpr Code kSchemaRename = 0x103404;
inline constexpr Code kSchemaGetUserElements = 0x103405;
inline constexpr Code kSchemasOpen = 0x103501;
inline constexpr Code kSchemasDelete = 0x103502;

// ---- Process steps (0x101B) ----
inline constexpr Code kProcOpen = 0x101B01;
inline constexpr Code kProcProcess = 0x101B02;
inline constexpr Code kProcPickup = 0x101B03;
inline constexpr Code kProcGiveBack = 0x101B04;
inline constexpr Code kProcGetShareUsers = 0x101B05;
inline constexpr Code kProcForward = 0x101B06;
inline constexpr Code kProcRecedeBack = 0x101B07;
inline constexpr Code kProcJumpToRecedeFrom = 0x101B09;

// ---- Step lists (0x101C) ----
inline constexpr Code kUserGetMyProcs = 0x101C01;
inline constexpr Code kUserGetShareProcs = 0x101C02;
inline constexpr Code kUserGetProcs = 0x101C03;
inline constexpr Code kProcGetProcsCanRecedeBack = 0x101C04;
inline constexpr Code kProcGetRecedeFromProcs = 0x101C05;
inline constexpr Code kUserGetMyProcsRecede = 0x101C06;

// ---- Form data tables (0x10F4, the project's own) ----
// A new data table for forms: the table, then one column record per column (TaskID is the
// table's own); answered with the frame's true.
inline constexpr Code kTableCreate = 0x10F401;

// ---- Step lists by the page (0x10F3, the project's own) ----
// The lists of 0x101C01, 0x101C02 and 0x101C06 one page at a time: a parameter block (page, page
// size), then the user; the reply is reply::kProcsPage.
inline constexpr Code kUserGetMyProcsPage = 0x10F301;
inline constexpr Code kUserGetShareProcsPage = 0x10F302;
inline constexpr Code kUserGetMyProcsRecedePage = 0x10F306;

// ---- The web tier's sessions (0x10F5, the project's own) ----
// The credential stamp of the session's account as it is now (what a trusted login answers), for
// a session logged in with the trusted-client key: after it changed its own password it reopens
// its connections under the new stamp. Reply: kReplyTrue with a parameter block (stamp).
inline constexpr Code kRefreshCredentialStamp = 0x10F501;

// ---- The mail server and the notice texts (0x10F8, the project's own) ----
// The mail server's settings (profile section TessaronMail), the web pages' public address and
// the notice texts; reply::kMailSettings. The password never leaves the server: the reply says
// only whether one is set.
inline constexpr Code kMailSettingsOpen = 0x10F801;
// Stores the mail server's settings, which the server then sends with: a parameter block (server,
// port, sender, user, keep the stored password (1) or replace it (0), the new password).
// Answered with the frame's true.
inline constexpr Code kMailSettingsUpdate = 0x10F802;
// Sends a test mail with the settings of the first parameter block (as kMailSettingsUpdate's,
// not stored) to the address of the second (empty: the session's own e-mail address). Answered
// with the frame's true once the mail server took it.
inline constexpr Code kMailSettingsTest = 0x10F803;
// Stores notice texts and link texts: one parameter block (setting code, text) per text.
inline constexpr Code kNoticeTextsUpdate = 0x10F804;

// ---- What uses an object (0x10F9, the project's own) ----
// What would lose its meaning if the object were deleted or renamed: a parameter block naming it
// (a group, an account, a role, a form category; a workflow's category and name); the reply is
// reply::kObjectUses. Each needs the right that deleting the object needs.
inline constexpr Code kGroupGetUses = 0x10F901;
inline constexpr Code kUserGetUses = 0x10F902;
inline constexpr Code kRoleGetUses = 0x10F903;
inline constexpr Code kFormCatGetUses = 0x10F904;
inline constexpr Code kWorkflowGetUses = 0x10F905;

// ---- Tasks (0x101D) ----
inline constexpr Code kProcGetParentTask = 0x101D01;
inline constexpr Code kTaskOpen = 0x101D02;
inline constexpr Code kTaskGetCurProcs = 0x101D03;
inline constexpr Code kTaskGetProcs = 0x101D04;
inline constexpr Code kTaskGetCurForm = 0x101D05;
inline constexpr Code kTaskDelete = 0x101D06;
inline constexpr Code kTaskSuspend = 0x101D07;
inline constexpr Code kTaskResume = 0x101D08;
inline constexpr Code kTaskRestart = 0x101D09;
inline constexpr Code kTaskStop = 0x101D0A;
inline constexpr Code kProcRestart = 0x101D0B;
inline constexpr Code kTaskIsFormInputed = 0x101D0C;

// ---- Task lists, forms of a task, statistics, attachments (0x101E, 0x1021, 0x1023, 0x1028) ----
inline constexpr Code kUserGetMyRequests = 0x101E01;
inline constexpr Code kUserGetAccessibleTasks = 0x101E02;
inline constexpr Code kUserGetAccessibleForms = 0x102101;
inline constexpr Code kPerfItemsOpenRoot = 0x102301;
inline constexpr Code kPerfItemsOpenFlow = 0x102302;
inline constexpr Code kPerfItemsOpenNode = 0x102303;
inline constexpr Code kTaskGetAttachmentPath = 0x102801;
inline constexpr Code kTaskGetAttachments = 0x102802;

}  // namespace request

// Data replies, named by what their blocks hold ("s": one block per record).
namespace reply {

inline constexpr Code kUser = 0x200101;
// The permission filter in pieces of one text field each.
inline constexpr Code kPermisionFilter = 0x200102;
inline constexpr Code kUsers = 0x200201;
inline constexpr Code kRoles = 0x200301;
inline constexpr Code kRole = 0x200401;
inline constexpr Code kGroups = 0x200501;
inline constexpr Code kGroup = 0x200601;
inline constexpr Code kGroupLeaders = 0x200701;
inline constexpr Code kGroupMembers = 0x200801;
inline constexpr Code kGroupTypes = 0x200901;
inline constexpr Code kGroupLeaderTypes = 0x200A01;
inline constexpr Code kFormCats = 0x200B01;
// One workflow; also the renamed workflow category.
inline constexpr Code kWorkflow = 0x200D01;
// A workflow's whole definition: nodes and links with their details.
inline constexpr Code kFlowDefine = 0x200D02;
inline constexpr Code kTables = 0x200E01;
inline constexpr Code kViews = 0x200F01;
inline constexpr Code kColumns = 0x201001;
inline constexpr Code kSysVariables = 0x201101;
inline constexpr Code kVersions = 0x201301;
inline constexpr Code kCurVersion = 0x201302;
inline constexpr Code kFormShapes = 0x201401;
inline constexpr Code kFormSource = 0x201501;
inline constexpr Code kWorkflowCats = 0x201601;
inline constexpr Code kWorkflows = 0x201701;
inline constexpr Code kUserElements = 0x201801;
inline constexpr Code kWorkflowCat = 0x201902;
inline constexpr Code kNode = 0x201A01;
inline constexpr Code kFormFile = 0x201A02;
inline constexpr Code kProc = 0x201B01;
inline constexpr Code kProcs = 0x201C01;
// A page of steps: a parameter block (page delivered, total), then the page's steps.
inline constexpr Code kProcsPage = 0x20F301;
// A parameter block (mail server, port, sender, user, whether a password is set (1/0), the web
// pages' public address), then one parameter block (code, description, text) per notice text.
inline constexpr Code kMailSettings = 0x20F801;
// The uses of an object: one block per use (kind, where, what, count, the sub group it names).
inline constexpr Code kObjectUses = 0x20F901;
inline constexpr Code kTask = 0x201D02;
// A page of tasks: a parameter block (page, total), then the tasks.
inline constexpr Code kMyRequests = 0x201E01;
inline constexpr Code kAccessibleTasks = 0x201E02;
inline constexpr Code kFormFields = 0x201F01;
inline constexpr Code kActions = 0x202001;
inline constexpr Code kForms = 0x202101;
inline constexpr Code kForm = 0x202201;
inline constexpr Code kPerfItems = 0x202301;
// A parameter block (leader count, member count), then the leader and member records.
inline constexpr Code kTitles = 0x202401;
inline constexpr Code kFormCat = 0x202501;
inline constexpr Code kAttachments = 0x202801;
inline constexpr Code kServerInfo = 0x202B01;
inline constexpr Code kSysSetting = 0x202C01;
inline constexpr Code kReportCats = 0x202E01;
inline constexpr Code kReports = 0x202F01;
inline constexpr Code kReportCat = 0x203101;
inline constexpr Code kDbConnectionString = 0x203301;
inline constexpr Code kSchema = 0x203401;
inline constexpr Code kSchemas = 0x203501;
inline constexpr Code kODBCDataSourceNames = 0x203601;

}  // namespace reply

}  // namespace tessaron::protocol
