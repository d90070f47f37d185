#include "web/server/WebTexts.h"

#include "web/pageobjects/PageHelpers.h"

namespace tessaron::web {
namespace {

struct Entry {
    WebText id;
    const char16_t* english;
    const char16_t* chinese;
};

// One row per text, in the order of WebText.
constexpr Entry kTexts[] = {
    {WebText::kTitle, u"Tessaron", u"Tessaron"},
    {WebText::kWorkList, u"Work list", u"待办工作"},
    {WebText::kMyRequests, u"My requests", u"我的申请"},
    {WebText::kTasks, u"Tasks", u"任务"},
    {WebText::kStart, u"Start", u"发起"},
    {WebText::kReports, u"Reports", u"报表"},
    {WebText::kStatistics, u"Statistics", u"统计"},
    {WebText::kMe, u"Settings", u"个人设置"},
    {WebText::kLogoff, u"Log off", u"退出"},
    {WebText::kLogin, u"Log in", u"登录"},
    {WebText::kAccount, u"Account", u"帐号"},
    {WebText::kPassword, u"Password", u"密码"},
    {WebText::kLoginFailed, u"The account or the password is wrong.", u"帐号或密码错误。"},
    {WebText::kLoginWait, u"Too many failed logins; try again in %d seconds.",
     u"登录失败次数过多，请 %d 秒后再试。"},
    {WebText::kPending, u"Pending steps", u"待处理"},
    {WebText::kShared, u"Shared steps", u"共享待领取"},
    {WebText::kSentBack, u"Steps sent back", u"退回的工作"},
    {WebText::kNone, u"None.", u"无。"},
    {WebText::kTask, u"Task", u"任务"},
    {WebText::kStep, u"Step", u"步骤"},
    {WebText::kWorkflow, u"Workflow", u"流程"},
    {WebText::kHandler, u"Handler", u"处理人"},
    {WebText::kReceived, u"Received", u"接收时间"},
    {WebText::kProcessed, u"Processed", u"处理时间"},
    {WebText::kAction, u"Action", u"动作"},
    {WebText::kMemo, u"Memo", u"意见"},
    {WebText::kPriority, u"Priority", u"优先级"},
    {WebText::kStatus, u"Status", u"状态"},
    {WebText::kOpen, u"Open", u"进行中"},
    {WebText::kFinished, u"Finished", u"已结束"},
    {WebText::kApproved, u"Approved", u"已批准"},
    {WebText::kRejected, u"Rejected", u"已否决"},
    {WebText::kSuspended, u"Suspended", u"已挂起"},
    {WebText::kStopped, u"Stopped", u"已终止"},
    {WebText::kPickUp, u"Pick up", u"领取"},
    {WebText::kGiveBack, u"Give back", u"退还"},
    {WebText::kProcess, u"Process", u"处理"},
    {WebText::kSubmit, u"Submit", u"提交"},
    {WebText::kTrace, u"Trace", u"跟踪"},
    {WebText::kDetail, u"Detail", u"详情"},
    {WebText::kForm, u"Form", u"表单"},
    {WebText::kInitiator, u"Initiator", u"发起人"},
    {WebText::kCreated, u"Created", u"发起时间"},
    {WebText::kCurrentSteps, u"Current steps", u"当前步骤"},
    {WebText::kAllSteps, u"All steps", u"全部步骤"},
    {WebText::kTotalPrefix, u"Total ", u"共 "},
    {WebText::kTotalPostfix, u" records ", u" 条 "},
    {WebText::kPageNo, u"page ", u"页 "},
    {WebText::kFirst, u"First", u"首页"},
    {WebText::kPrevious, u"Previous", u"上一页"},
    {WebText::kNext, u"Next", u"下一页"},
    {WebText::kLast, u"Last", u"末页"},
    {WebText::kFilterAll, u"All", u"全部"},
    {WebText::kFilterOpen, u"Open", u"进行中"},
    {WebText::kFilterFinished, u"Finished", u"已结束"},
    {WebText::kOrderNewest, u"Newest first", u"最新在前"},
    {WebText::kOrderOldest, u"Oldest first", u"最早在前"},
    {WebText::kOrderName, u"By name", u"按名称"},
    {WebText::kShow, u"Show", u"显示"},
    {WebText::kError, u"Error", u"错误"},
    {WebText::kNotFound, u"Not found.", u"未找到。"},
    {WebText::kSessionEnded,
     u"Your session has ended: the account's password or rights changed. Please log in again.",
     u"帐号的密码或权限已更改，会话已结束。请重新登录。"},
    {WebText::kMayNotHaveRun,
     u"The connection to the server was lost: the action may not have run. Check before you try "
     u"again.",
     u"与服务器的连接已断开：操作可能没有执行。请先检查再重试。"},
    {WebText::kTooLong, u"%s may be at most %d characters long.", u"%s 最多 %d 个字符。"},
    {WebText::kSecretColumn,
     u"This report names the column %s, which holds secrets: it is not shown.",
     u"此报表引用了保存机密的列 %s，不予显示。"},
    {WebText::kNoSuchAccount, u"There is no account %s.", u"帐号 %s 不存在。"},
    {WebText::kForbidden, u"The request was refused.", u"请求被拒绝。"},
    {WebText::kDisplayName, u"Name", u"姓名"},
    {WebText::kOutOfOffice, u"Out of office", u"外出"},
    {WebText::kDeputy, u"Deputy", u"代理人"},
    {WebText::kConfirmPost, u"Confirm starting", u"发起时确认"},
    {WebText::kConfirmProcess, u"Confirm processing", u"处理时确认"},
    {WebText::kConfirmForward, u"Confirm forwarding", u"转交时确认"},
    {WebText::kConfirmRecede, u"Confirm sending back", u"退回时确认"},
    {WebText::kSave, u"Save", u"保存"},
    {WebText::kSaved, u"Saved.", u"已保存。"},
    {WebText::kCurrentPassword, u"Current password", u"当前密码"},
    {WebText::kNewPassword, u"New password", u"新密码"},
    {WebText::kRepeatPassword, u"Repeat the new password", u"重复新密码"},
    {WebText::kPasswordMismatch, u"The two new passwords differ.", u"两次输入的新密码不同。"},
    {WebText::kPasswordWrong, u"The current password is wrong.", u"当前密码错误。"},
    {WebText::kAverageMinutes, u"Average minutes", u"平均分钟"},
    {WebText::kCount, u"Count", u"数量"},
    {WebText::kPeriod, u"Period", u"时段"},
    {WebText::kNoStart, u"There is no workflow you may start.", u"没有可发起的流程。"},
    {WebText::kLoggedOff, u"You have logged off.", u"您已退出。"},
    {WebText::kPeriodAll, u"All time", u"全部时间"},
    {WebText::kPeriodMonth, u"Last month", u"最近一个月"},
    {WebText::kPeriod3Months, u"Last 3 months", u"最近三个月"},
    {WebText::kPeriod6Months, u"Last 6 months", u"最近六个月"},
    {WebText::kPeriod12Months, u"Last 12 months", u"最近十二个月"},
    {WebText::kOrderTime, u"By average time", u"按平均时间"},
    {WebText::kOrderCount, u"By count", u"按数量"},
    {WebText::kAscending, u"Ascending", u"升序"},
    {WebText::kDescending, u"Descending", u"降序"},
    {WebText::kAllWorkflows, u"All workflows", u"全部流程"},
    {WebText::kGroups, u"Organisation", u"组织机构"},
    {WebText::kUsers, u"Users", u"用户"},
    {WebText::kEmail, u"E-mail", u"电子邮件"},
    {WebText::kTelephone, u"Telephone", u"电话"},
    {WebText::kHandledSteps, u"Handled steps", u"已处理的工作"},
    {WebText::kDeleteTask, u"Delete the task", u"删除任务"},
    {WebText::kDeleteConfirm, u"Yes, delete this task and all its steps",
     u"是，删除此任务及其全部步骤"},
    {WebText::kTaskDeleted, u"Task %d was deleted.", u"任务 %d 已删除。"},
    {WebText::kAllCategories, u"All categories", u"全部类别"},
    {WebText::kFormNeeded,
     u"This step's form holds tables: fill it in and send it on its form page.",
     u"此步骤的表单含有表格：请在表单页面中填写并提交。"},
    {WebText::kPublicAddress, u"Public address (BaseURL)", u"公共地址 (BaseURL)"},
    {WebText::kPublicAddressWrong,
     u"The public address must be an http:// or https:// address with a host.",
     u"公共地址须为带主机名的 http:// 或 https:// 地址。"},
    {WebText::kPublicAddressNotKept,
     u"kaServer was told the address, but the profile could not be written: it holds until the "
     u"web tier stops.",
     u"已通知 kaServer，但无法写入配置文件：该地址在 Web 层停止前有效。"},
    {WebText::kPriorityNormal, u"Normal", u"一般"},
    {WebText::kPriorityHigh, u"High", u"高"},
    {WebText::kPriorityUrgent, u"Urgent", u"紧急"},
    {WebText::kSubmittedData, u"Submitted data", u"提交的数据"},
    {WebText::kOpenForm, u"Open the form", u"打开表单"},
    {WebText::kFillInForm, u"Fill in the form", u"填写表单"},
    {WebText::kStartedOnForm, u"Started by filling in its form.", u"通过填写表单发起。"},
    {WebText::kDoneOnForm, u"This step is done on its form: fill it in and send it there.",
     u"此步骤在表单中处理：请填写表单并在表单中提交。"},
    {WebText::kNoReports,
     u"There are no reports yet. An administrator adds them as report files in the server's "
     u"Reports folder.",
     u"尚无报表。管理员将报表文件放入服务器的 Reports 文件夹后即可在此查看。"},
    {WebText::kNoGroups,
     u"No groups have been set up yet. An administrator sets up the organisation in "
     u"tessaron-admin.",
     u"尚未建立组织机构。管理员可在 tessaron-admin 中建立。"},
    {WebText::kNothingPending, u"Nothing waits for you.", u"没有待处理的工作。"},
    {WebText::kNoRequests, u"You have not started a task yet.", u"您还没有发起任务。"},
    {WebText::kBackToStep, u"Back to the step", u"返回步骤"},
    {WebText::kBackToTask, u"Back to the task", u"返回任务"},
    {WebText::kBackToStart, u"Back to Start", u"返回发起"},
};
constexpr bool InOrder() {
    for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i)
        if (static_cast<size_t>(kTexts[i].id) != i) return false;
    return sizeof kTexts / sizeof kTexts[0] == static_cast<size_t>(WebText::kCount_);
}
static_assert(InOrder(), "one text per id, in the order of WebText");

}  // namespace

CString Text(const CString& languageCode, WebText id) {
    const Entry& e = kTexts[static_cast<size_t>(id)];
    return CString(LanguageOfCode(languageCode) == 2052 ? e.chinese : e.english);
}

}  // namespace tessaron::web
