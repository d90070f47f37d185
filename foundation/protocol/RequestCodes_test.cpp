// The code tables hold each code once, in the form of their kind: a code given twice would
// send one operation's request to another.
#include "foundation/protocol/RequestCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

namespace tessaron::protocol {
namespace {

// A constant is tested only if it is named in one of the three arrays, so adding a code to a
// header means adding it here by hand; the compiler does not notice an omission. kReplyChunk is
// left out of this list on purpose: it has the value of kAck, and naming both would make the
// distinctness test fail.
const Code kFrame[] = {kReplyTrue,    kReplyFalse,  kReplyError,     kAck,
                       kReplyPastEnd, kLogin,       kLoginAnonymous, kLoginTrusted,
                       kBeginTrans,   kCommitTrans, kRollbackTrans,  kShutdown};

// clang-format off
const Code kRequests[] = {
    request::kUserOpen, request::kUserInsert, request::kUserUpdate, request::kUserDelete,
    request::kUserRename, request::kUserSetPassword, request::kUserCheckPassword,
    request::kTaskGetInitiator, request::kUserCanTrace, request::kUserGetSupervisors,
    request::kUserGetMyTitles, request::kUserGetMyRoles, request::kUserGetPrimaryGroup,
    request::kUserCanDelete, request::kUserGetPermisionFilterString, request::kUserCanRead,
    request::kUserSetAgent, request::kUsersOpen, request::kUsersInsert, request::kUsersDelete,
    request::kGroupLeadersGetUsers, request::kGroupMembersGetUsers, request::kUsersGetMembers,
    request::kRolesOpen, request::kRolesDelete, request::kRoleInsert, request::kRoleUpdate,
    request::kRoleDelete, request::kRoleRename, request::kRoleGetUsers,
    request::kGroupsOpenRootGroups, request::kGroupGetChildGroups, request::kGroupGetLeaders,
    request::kGroupGetMembers, request::kGroupGetLeaderTypes, request::kGroupsDelete,
    request::kGroupOpen, request::kGroupInsert, request::kGroupUpdate, request::kGroupDelete,
    request::kGroupRename, request::kGroupMoveTo, request::kGroupTypesOpen,
    request::kGroupLeaderTypesOpen, request::kSysVariablesGetSupportVariables,
    request::kSysVariablesOpen, request::kTablesOpen, request::kTablesOpenViews,
    request::kTableGetColumns, request::kTableGetFieldsOfTask, request::kTableGetFields,
    request::kUploadFile, request::kDownloadFile, request::kGetAppPath, request::kGetDataFilePath,
    request::kGetFormFilePath, request::kGetReportFilePath, request::kSetBaseURL,
    request::kGetServerFileInfo, request::kGetServerInfo, request::kServerInfoUpdate,
    request::kSysSettingOpen, request::kGetDbConnectionString, request::kGetODBCDataSourceNames,
    request::kWorkflowPost, request::kWorkflowSaveFlowDefine, request::kWorkflowLoadFlowDefine,
    request::kWorkflowGetUESInitiatorFilter, request::kWorkflowUpdate, request::kWorkflowInsert,
    request::kWorkflowRename, request::kWorkflowCanStart, request::kWorkflowDelete,
    request::kWorkflowCatsOpen, request::kWorkflowCatGetChildWorkflows, request::kWorkflowsDelete,
    request::kWorkflowsCopyTo, request::kWorkflowsMoveTo, request::kWorkflowsOpen,
    request::kWorkflowCatInsert, request::kWorkflowCatDelete, request::kWorkflowCatRename,
    request::kWorkflowGetStartNode, request::kNodeGetFormFile, request::kProcGetNode,
    request::kNodeGetActions, request::kActionIsHQAction, request::kFormCatsOpen,
    request::kFormCatsDelete, request::kFormCatGetVersions, request::kFormCatGetCurVersion,
    request::kFormCatGetShapes, request::kFormSourceLoadFormFile, request::kFormSourceSaveFormFile,
    request::kFormNew, request::kFormDelete, request::kFormRenameShape, request::kFormIsNeedUpdate,
    request::kFormExists, request::kFormCatInsert, request::kFormCatDelete, request::kFormCatRename,
    request::kFormCatIsCurVersionUseLast, request::kFormCatSetCurVersionUseLast,
    request::kFormCatSetCurVersion, request::kReportCatsOpen, request::kReportsOpen,
    request::kReportIsNeedUpdate, request::kReportCatInsert, request::kReportCatRename,
    request::kReportCatDelete, request::kReportDelete, request::kSchemaInsert,
    request::kSchemaUpdate, request::kSchemaDelete, request::kSchemaRename,
    request::kSchemaGetUserElements, request::kSchemasOpen, request::kSchemasDelete,
    request::kProcOpen, request::kProcProcess, request::kProcPickup, request::kProcGiveBack,
    request::kProcGetShareUsers, request::kProcForward, request::kProcRecedeBack,
    request::kProcJumpToRecedeFrom, request::kUserGetMyProcs, request::kUserGetShareProcs,
    request::kUserGetProcs, request::kProcGetProcsCanRecedeBack, request::kProcGetRecedeFromProcs,
    request::kUserGetMyProcsRecede, request::kUserGetMyProcsPage, request::kUserGetShareProcsPage,
    request::kUserGetMyProcsRecedePage, request::kRefreshCredentialStamp,
    request::kMailSettingsOpen, request::kMailSettingsUpdate, request::kMailSettingsTest,
    request::kNoticeTextsUpdate,
    request::kGroupGetUses, request::kUserGetUses, request::kRoleGetUses,
    request::kFormCatGetUses, request::kWorkflowGetUses,
    request::kProcGetParentTask, request::kTaskOpen,
    request::kTaskGetCurProcs, request::kTaskGetProcs, request::kTaskGetCurForm,
    request::kTaskDelete, request::kTaskSuspend, request::kTaskResume, request::kTaskRestart,
    request::kTaskStop, request::kProcRestart, request::kTaskIsFormInputed,
    request::kUserGetMyRequests, request::kUserGetAccessibleTasks, request::kUserGetAccessibleForms,
    request::kPerfItemsOpenRoot, request::kPerfItemsOpenFlow, request::kPerfItemsOpenNode,
    request::kTaskGetAttachmentPath, request::kTaskGetAttachments,
};

// Replies have a list of their own because the range test expects another leading byte from them
// than from requests. A reply that uses a frame code, such as kReplyTrue, belongs in kFrame and
// not here, since naming it twice would count as a duplicate.
const Code kReplies[] = {
    reply::kUser, reply::kPermisionFilter, reply::kUsers, reply::kRoles, reply::kRole,
    reply::kGroups, reply::kGroup, reply::kGroupLeaders, reply::kGroupMembers, reply::kGroupTypes,
    reply::kGroupLeaderTypes, reply::kFormCats, reply::kWorkflow, reply::kFlowDefine,
    reply::kTables, reply::kViews, reply::kColumns, reply::kSysVariables, reply::kVersions,
    reply::kCurVersion, reply::kFormShapes, reply::kFormSource, reply::kWorkflowCats,
    reply::kWorkflows, reply::kUserElements, reply::kWorkflowCat, reply::kNode, reply::kFormFile,
    reply::kProc, reply::kProcs, reply::kProcsPage, reply::kTask, reply::kMyRequests, reply::kAccessibleTasks,
    reply::kFormFields, reply::kActions, reply::kForms, reply::kForm, reply::kPerfItems,
    reply::kTitles, reply::kFormCat, reply::kAttachments, reply::kServerInfo, reply::kSysSetting,
    reply::kReportCats, reply::kReports, reply::kReportCat, reply::kDbConnectionString,
    reply::kSchema, reply::kSchemas, reply::kODBCDataSourceNames, reply::kMailSettings,
    reply::kObjectUses,
};
// clang-format on

bool Distinct(const std::vector<Code>& codes) {
    // The set drops repeated values while the vector keeps them, so the sizes differ as soon as
    // one value occurs twice: 0x100101, 0x100102, 0x100101 gives a set of 2 against a vector of 3.
    // An empty vector counts as distinct.
    return std::set<Code>(codes.begin(), codes.end()).size() == codes.size();
}

// The three lists are joined before the check, so a value shared between a request and a reply is
// caught as well as one repeated within a list. A failure says only that some value repeats, not
// which one; look for it among the codes added last.
TEST(ProtocolCodes, EachCodeOnce) {
    // Starts from a copy of the frame codes, because the arrays are constant and the joined list
    // has to grow.
    std::vector<Code> all(std::begin(kFrame), std::end(kFrame));
    all.insert(all.end(), std::begin(kRequests), std::end(kRequests));
    all.insert(all.end(), std::begin(kReplies), std::end(kReplies));
    // Listing the same constant twice in an array fails here too, although the header itself is
    // then in order.
    EXPECT_TRUE(Distinct(all));
    // Pins the shared value that keeps kReplyChunk out of kFrame. If the two are ever given
    // different values, this line fails, and kReplyChunk then needs its own entry in that list.
    EXPECT_EQ(kReplyChunk, kAck);  // the one value with two roles
}

// The three expected prefixes differ in their leading byte (0x39, 0x10, 0x20), so a code that
// passes for its own kind cannot equal one that passes for another. Repeats within a kind are left
// to the test above.
TEST(ProtocolCodes, EachKindInItsRange) {
    // Frame codes leave only the low byte free: 0x399970 shifted right by 8 is 0x3999. The code is
    // streamed in hexadecimal so that a failure message shows it as the headers write it.
    for (Code code : kFrame) EXPECT_EQ(code >> 8, 0x3999) << std::hex << code;
    // Only the leading byte is compared, so each family passes, the project's own included:
    // 0x100101 and 0x10F301 both give 0x10. A code filed under the wrong family is not noticed
    // here.
    for (Code code : kRequests) EXPECT_EQ(code >> 16, 0x10) << std::hex << code;
    // A request code put into the reply list by mistake gives 0x10 here and fails, as 0x200101
    // gives the expected 0x20.
    for (Code code : kReplies) EXPECT_EQ(code >> 16, 0x20) << std::hex << code;
}

}  // namespace
}  // namespace tessaron::protocol
