// Every id the organisation control asks its catalogue (ocx/organization/messages) for: texts,
// the context menus, the toolbar and the commands they offer, in the form of
// ui/core/CatalogueIds.h.
#pragma once

#include "ui/core/CatalogueIds.h"

namespace organization {

// Menus are kept at their id, the toolbar at 10000 + its id.
inline constexpr UINT kMenuCatalogueBase = 0;
// The offset keeps the toolbar clear of the menus: toolbar 203 is kept at 10203, menu 221 at 221.
// A new menu must therefore not take the id 10203. Numbers and names do overlap between kinds:
// 32779 is both the text kGroupNameTooLong and the command kMenuRename, and kLeaders is text 140
// as well as menu 221, so neither a bare number nor a bare name tells which kind is meant. Notes
// inside the list below have to be block comments, because a line comment would swallow the lines
// that the backslashes join to it.
inline constexpr UINT kToolBarCatalogueBase = 10000;

// clang-format off
#define ORGANIZATION_IDS(TEXT, MENU, TOOLBAR, COMMAND)                                             \
    TEXT(kNewSubGroupCaption, 3)    /* "New Sub Group - %s" */                                     \
    TEXT(kGroupPropertiesCaption, 4)  /* "Group Properties - %s" */                                \
    TEXT(kNewTopLevelCaption, 5)                                                                   \
    TEXT(kAboutCaption, 6)                                                                         \
    TEXT(kAboutText, 7)                                                                            \
    TEXT(kJobTitleColumn, 128)                                                                     \
    TEXT(kLeaderUserColumn, 129)                                                                   \
    TEXT(kLeaderPrimaryColumn, 130)                                                                \
    TEXT(kNewLeader, 131)                                                                          \
    TEXT(kEditLeader, 132)                                                                         \
    TEXT(kMemberUserColumn, 134)                                                                   \
    TEXT(kMemberPrimaryColumn, 135)                                                                \
    TEXT(kConfirmDelete, 136)       /* "Are you sure you want to delete group '%s'?" */            \
    TEXT(kDeleteCaption, 137)       /* "Delete Group -- %s" */                                     \
    TEXT(kLeaders, 140)                                                                            \
    TEXT(kMembers, 141)                                                                            \
    TEXT(kJobTitle, 142)                                                                           \
    TEXT(kUser, 143)                                                                               \
    TEXT(kPrimaryTitle, 144)                                                                       \
    TEXT(kGeneral, 145)                                                                            \
    TEXT(kGroupName, 146)                                                                          \
    TEXT(kGroupType, 147)                                                                          \
    TEXT(kAddEntry, 148)            /* "Add..." */                                                 \
    TEXT(kEditEntry, 149)           /* "Edit..." */                                                \
    TEXT(kRemove, 150)                                                                             \
    TEXT(kBrowse, 152)                                                                             \
    TEXT(kSelectUser, 153)                                                                         \
    TEXT(kSelectUsers, 154)                                                                        \
    TEXT(kAddUsers, 155)            /* "Add" */                                                    \
    TEXT(kMoveUp, 156)                                                                             \
    TEXT(kMoveDown, 157)                                                                           \
    TEXT(kOrganization, 158)        /* the control's name, the title of its page */                \
    TEXT(kDefaultGroupTypes, 160)   /* offered while the server knows none */                      \
    TEXT(kGroupNeedsTypeHint, 161)                                                                 \
    TEXT(kRenameCaption, 32777)                                                                    \
    TEXT(kNeedGroupName, 32778)                                                                    \
    TEXT(kGroupNameTooLong, 32779)                                                                 \
    TEXT(kWarningCaption, 32780)                                                                   \
    TEXT(kRenamedOrDeleted, 32782)  /* "Group '%s' was renamed or deleted." */                     \
    TEXT(kTooLong, 32790)           /* "Please enter no more than %s characters." */               \
    MENU(kLeaders, 221)                                                                            \
    MENU(kMembers, 222)                                                                            \
    MENU(kGroup, 223)                                                                              \
    TOOLBAR(kMain, 203)                                                                            \
    COMMAND(kNewSubGroup, 32769)                                                                   \
    COMMAND(kEditGroup, 32776)                                                                     \
    COMMAND(kDeleteGroup, 32774)                                                                   \
    COMMAND(kRefresh, 32781)                                                                       \
    COMMAND(kMenuNew, 245)                                                                         \
    COMMAND(kMenuEdit, 32772)                                                                      \
    COMMAND(kMenuRemove, 246)                                                                      \
    COMMAND(kMenuRename, 32779)                                                                    \
    COMMAND(kMenuRefresh, 32783)
// clang-format on

ZINTAB_DECLARE_IDS(ORGANIZATION_IDS)

}  // namespace organization
