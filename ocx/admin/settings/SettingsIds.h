// Every text id of tessaron-admin's Settings page, from its own catalogue (messages/ beside
// this file), in the form of ui/core/CatalogueIds.h.
#pragma once

#include "ui/core/CatalogueIds.h"

namespace admin::settings {

// clang-format off
#define ADMIN_SETTINGS_IDS(TEXT, MENU, TOOLBAR, COMMAND)                                           \
    TEXT(kTitle, 1)                                                                                \
    TEXT(kMailServer, 2)                                                                           \
    TEXT(kServer, 3)                                                                               \
    TEXT(kPort, 4)                                                                                 \
    TEXT(kSender, 5)                                                                               \
    TEXT(kUser, 6)                                                                                 \
    TEXT(kPassword, 7)                                                                             \
    TEXT(kDefaultPort, 8)                                                                          \
    TEXT(kPasswordStored, 9)                                                                       \
    TEXT(kNoPassword, 10)                                                                          \
    TEXT(kRemovePassword, 11)                                                                      \
    TEXT(kTestTo, 12)                                                                              \
    TEXT(kTestToHint, 13)                                                                          \
    TEXT(kSendTest, 14)                                                                            \
    TEXT(kTestSent, 15)                                                                            \
    TEXT(kWebPages, 16)                                                                            \
    TEXT(kPublicAddress, 17)                                                                       \
    TEXT(kNotTold, 18)                                                                             \
    TEXT(kPublicAddressHint, 19)                                                                   \
    TEXT(kNoticeTexts, 20)                                                                         \
    TEXT(kText, 21)                                                                                \
    TEXT(kInsertField, 22)                                                                         \
    TEXT(kFields, 23)                                                                              \
    TEXT(kSave, 24)                                                                                \
    TEXT(kReload, 25)                                                                              \
    TEXT(kSaved, 26)                                                                               \
    TEXT(kSaveChanges, 27)                                                                         \
    TEXT(kServerHint, 28)                                                                          \
    TEXT(kNoServerHint, 29)                                                                        \
    TEXT(kYourAddress, 30)                                                                         \
    TEXT(kNoticeTextsHint, 31)                                                                     \
    TEXT(kRefused, 32)
// clang-format on

ZINTAB_DECLARE_IDS(ADMIN_SETTINGS_IDS)

}  // namespace admin::settings
