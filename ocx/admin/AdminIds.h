// Every text id tessaron-admin asks its catalogue (ocx/admin/messages) for, the window's and its
// pages', in the form of ui/core/CatalogueIds.h.
#pragma once

#include "ui/core/CatalogueIds.h"

namespace admin {

// clang-format off
#define ADMIN_IDS(TEXT, MENU, TOOLBAR, COMMAND)                                                    \
    TEXT(kTitle, 1)                                                                                \
    TEXT(kConnectTitle, 2)                                                                         \
    TEXT(kServer, 3)                                                                               \
    TEXT(kPort, 4)                                                                                 \
    TEXT(kAccount, 5)                                                                              \
    TEXT(kPassword, 6)                                                                             \
    TEXT(kWorkflows, 7)                                                                            \
    TEXT(kNewWorkflow, 8)                                                                          \
    TEXT(kCategory, 9)                                                                             \
    TEXT(kName, 10)                                                                                \
    TEXT(kNotConnected, 11)                                                                        \
    TEXT(kConnected, 12)                                                                           \
    TEXT(kNewTip, 13)                                                                              \
    TEXT(kRefreshTip, 14)                                                                          \
    TEXT(kOpen, 15)                                                                                \
    TEXT(kForms, 16)                                                                               \
    TEXT(kUsers, 17)                                                                               \
    TEXT(kSearch, 18)                                                                              \
    TEXT(kNew, 19)                                                                                 \
    TEXT(kEdit, 20)                                                                                \
    TEXT(kReset, 21)                                                                               \
    TEXT(kDisable, 22)                                                                             \
    TEXT(kEnable, 23)                                                                              \
    TEXT(kDelete, 24)                                                                              \
    TEXT(kUsersRefresh, 25)                                                                        \
    TEXT(kUsersColumns, 26)                                                                        \
    TEXT(kUsersDisabled, 27)                                                                       \
    TEXT(kUsersOut, 28)                                                                            \
    TEXT(kAllRights, 29)                                                                           \
    TEXT(kRightNames, 30)                                                                          \
    TEXT(kNewUser, 31)                                                                             \
    TEXT(kUserProperties, 32)                                                                      \
    TEXT(kUserLabels, 33)                                                                          \
    TEXT(kPasswordLabels, 34)                                                                      \
    TEXT(kUserRights, 35)                                                                          \
    TEXT(kUserOut, 36)                                                                             \
    TEXT(kUserDisabled, 37)                                                                        \
    TEXT(kLanguages, 38)                                                                           \
    TEXT(kResetPassword, 39)                                                                       \
    TEXT(kMismatch, 40)                                                                            \
    TEXT(kUsersConfirmDelete, 41)                                                                  \
    TEXT(kUsersDeleteCaption, 42)                                                                  \
    TEXT(kPasswordChanged, 44)                                                                     \
    TEXT(kRightsNotHeld, 45)                                                                       \
    TEXT(kNeedAccount, 46)                                                                         \
    TEXT(kNeedPassword, 47)                                                                        \
    TEXT(kNewCategory, 50)                                                                         \
    TEXT(kNewVersion, 51)                                                                          \
    TEXT(kDeleteCategory, 52)                                                                      \
    TEXT(kNewCategoryTitle, 53)                                                                    \
    TEXT(kCategoryName, 54)                                                                        \
    TEXT(kFormsConfirmDelete, 55)                                                                  \
    TEXT(kFormsDeleteCaption, 56)                                                                  \
    TEXT(kVersionMade, 57)                                                                         \
    TEXT(kBadName, 58)                                                                             \
    TEXT(kFormsEmptyHint, 59)                                                                      \
    TEXT(kFormsRefresh, 60)                                                                        \
    TEXT(kFirstVersionMade, 61)                                                                    \
    TEXT(kNewTopLevel, 62)                                                                         \
    TEXT(kDeleteGroup, 63)                                                                         \
    TEXT(kOrgRefresh, 64)                                                                          \
    TEXT(kOrgEmptyHint, 65)                                                                        \
    TEXT(kWorkflowRights, 70)                                                                      \
    TEXT(kRightsTitle, 71)                                                                         \
    TEXT(kRightsColumns, 72)                                                                       \
    TEXT(kStates, 73)                                                                              \
    TEXT(kButtons, 74)                                                                             \
    TEXT(kHelp, 75)                                                                                \
    TEXT(kAddRule, 76)                                                                             \
    TEXT(kEditRule, 77)                                                                            \
    TEXT(kChooseWorkflow, 78)                                                                      \
    TEXT(kRightsTip, 79)
// clang-format on

ZINTAB_DECLARE_IDS(ADMIN_IDS)

}  // namespace admin
