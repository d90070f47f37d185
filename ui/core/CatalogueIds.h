// The form of the id tables of the design tools' catalogues. A tool lists every id its code asks
// its catalogue for in one X-macro, one entry a line:
//   TEXT(kName, id)     a text, loaded by id
//   MENU(kName, id)     a menu description, kept at kMenuCatalogueBase + id
//   TOOLBAR(kName, id)  a toolbar description, kept at kToolBarCatalogueBase + id
//   COMMAND(kName, id)  a command that a menu or toolbar of the catalogue offers
// and ZINTAB_DECLARE_IDS(TABLE) declares them as text::kName, menu::kName, toolbar::kName and
// cmd::kName (ZINTAB_IDS_IN declares one kind; ZINTAB_ENUMERATOR makes enumerators instead).
//
// The table's file is named <Tool>Ids.h and sits at or below the folder that holds the catalogue
// (messages/1033.txt, messages/2052.txt), beside the two bases. The texts test
// (platform/messages/MessageCatalog_test.cpp) reads every such file and checks each entry against
// both languages of its catalogue.
#pragma once

#include "platform/text/Types.h"

#define ZINTAB_ID(name, id) inline constexpr UINT name = id;
#define ZINTAB_ENUMERATOR(name, id) name = id,
#define ZINTAB_NO_ID(name, id)

// The entries of one kind (the one of T, M, B, C that is ZINTAB_ID) in namespace `space`.
#define ZINTAB_IDS_IN(space, TABLE, T, M, B, C) \
    namespace space {                           \
    TABLE(T, M, B, C)                           \
    }
#define ZINTAB_DECLARE_IDS(TABLE)                                                      \
    ZINTAB_IDS_IN(text, TABLE, ZINTAB_ID, ZINTAB_NO_ID, ZINTAB_NO_ID, ZINTAB_NO_ID)    \
    ZINTAB_IDS_IN(menu, TABLE, ZINTAB_NO_ID, ZINTAB_ID, ZINTAB_NO_ID, ZINTAB_NO_ID)    \
    ZINTAB_IDS_IN(toolbar, TABLE, ZINTAB_NO_ID, ZINTAB_NO_ID, ZINTAB_ID, ZINTAB_NO_ID) \
    ZINTAB_IDS_IN(cmd, TABLE, ZINTAB_NO_ID, ZINTAB_NO_ID, ZINTAB_NO_ID, ZINTAB_ID)
