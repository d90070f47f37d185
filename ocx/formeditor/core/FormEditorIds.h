// Every id the form designer asks its catalogue (ocx/formeditor/messages) for: texts, menus,
// toolbars and the commands they offer, in the form of ui/core/CatalogueIds.h. The commands are
// the enum Command that the design rules and the frame switch over.
#pragma once

#include "ui/core/CatalogueIds.h"

namespace lumira {

// Menus are kept at 20000 + their id, toolbars at 10000 + theirs.
inline constexpr UINT kMenuCatalogueBase = 20000;
// The list below numbers each kind on its own, so bare ids overlap: 212 is both the text
// kAllowNull and the menu kMain, and 202 is both the text kSource and the toolbar kPalette. The
// bases keep them apart as catalogue keys: kMain becomes 20212 and kPalette 10202, while text 212
// stays 212. The list holds the numbers without their base, so a lookup has to add it. A new
// toolbar id must stay below 10000, or its key would run into the menus' range, and no text may
// take a number that a based menu or toolbar already uses.
inline constexpr UINT kToolBarCatalogueBase = 10000;

// clang-format off
#define LUMIRA_IDS(TEXT, MENU, TOOLBAR, COMMAND)                                                   \
    TEXT(kAboutCaption, 100)                                                                       \
    TEXT(kAboutText, 101)                                                                          \
    TEXT(kAboutOk, 102)                                                                            \
    TEXT(kDesign, 201)                                                                             \
    TEXT(kSource, 202)                                                                             \
    TEXT(kTablesTab, 203)                                                                          \
    TEXT(kViewsTab, 204)                                                                           \
    TEXT(kTablesTitle, 205)                                                                        \
    TEXT(kViewsTitle, 206)                                                                         \
    TEXT(kTablesHelp, 207)                                                                         \
    TEXT(kViewsHelp, 208)                                                                          \
    TEXT(kFieldName, 209)           /* the first of the field grid's five column titles */         \
    TEXT(kDataType, 210)                                                                           \
    TEXT(kSize, 211)                                                                               \
    TEXT(kAllowNull, 212)                                                                          \
    TEXT(kDefault, 213)                                                                            \
    TEXT(kVersion, 214)             /* "Version %d" */                                             \
    TEXT(kDeleteShape, 215)                                                                        \
    TEXT(kRename, 217)                                                                             \
    TEXT(kShapeEmpty, 218)                                                                         \
    TEXT(kShapeTooLong, 219)                                                                       \
    TEXT(kShapeListed, 220)                                                                        \
    TEXT(kBlocksRemoved, 221)                                                                      \
    TEXT(kWarningCaption, 222)                                                                     \
    TEXT(kShapeName, 223)                                                                          \
    TEXT(kNewShape, 224)                                                                           \
    TEXT(kRows, 225)                                                                               \
    TEXT(kColumns, 226)                                                                            \
    TEXT(kNewTable, 227)                                                                           \
    TEXT(kSelectTable, 228)                                                                        \
    TEXT(kOk, 229)                                                                                 \
    TEXT(kCancel, 230)                                                                             \
    TEXT(kSaveChanges, 231)                                                                        \
    TEXT(kSaved, 232)                                                                              \
    TEXT(kModified, 233)                                                                           \
    TEXT(kTaskPanel, 234)                                                                          \
    TEXT(kNewDataTable, 235)                                                                       \
    TEXT(kTableName, 236)                                                                          \
    TEXT(kAddField, 237)                                                                           \
    TEXT(kRemoveField, 238)                                                                        \
    TEXT(kDecimals, 239)                                                                           \
    TEXT(kGridRows, 240)                                                                           \
    TEXT(kTaskIdNote, 241)                                                                         \
    TEXT(kNewDataTableMore, 242)    /* "New Data Table..." */                                      \
    TEXT(kNoDataTable, 243)                                                                        \
    TEXT(kTypeNames, 244)           /* the data types as people call them, "|" apart */          \
    TEXT(kFindTitle, 8601)                                                                         \
    TEXT(kReplaceTitle, 8602)                                                                      \
    TEXT(kWholeWord, 8603)                                                                         \
    TEXT(kMatchCase, 8604)                                                                         \
    TEXT(kFindWhat, 8605)                                                                          \
    TEXT(kNotFound, 8606)                                                                          \
    TEXT(kReplace, 8607)                                                                           \
    TEXT(kReplaceAll, 8608)                                                                        \
    TEXT(kReplaceWith, 8609)                                                                       \
    TEXT(kFindNext, 8610)                                                                          \
    TEXT(kUp, 8611)                                                                                \
    TEXT(kDown, 8612)                                                                              \
    TEXT(kSelection, 8613)                                                                         \
    TEXT(kWholeFile, 8614)                                                                         \
    TEXT(kDirection, 8619)                                                                         \
    TEXT(kReplaceIn, 8620)                                                                         \
    TEXT(kFormStatus, 32785)                                                                       \
    TEXT(kBindTables, 32786)                                                                       \
    TEXT(kProperties, 32787)                                                                       \
    TEXT(kAutoGenerate, 32800)                                                                     \
    MENU(kMain, 212)                                                                               \
    MENU(kShape, 210)                                                                              \
    MENU(kTable, 211)                                                                              \
    TOOLBAR(kPalette, 202)                                                                         \
    TOOLBAR(kCommandBar, 203)                                                                      \
    COMMAND(kCommandUndo, 32768)                                                                   \
    COMMAND(kCommandRedo, 32769)                                                                   \
    COMMAND(kCommandPointer, 32771)                                                                \
    COMMAND(kCommandEdit, 32773)                                                                   \
    COMMAND(kCommandSave, 32776)                                                                   \
    COMMAND(kCommandTable, 32777)                                                                  \
    COMMAND(kCommandTextarea, 32778)                                                               \
    COMMAND(kCommandCheckBox, 32779)                                                               \
    COMMAND(kCommandRadio, 32780)                                                                  \
    COMMAND(kCommandLabel, 32781)                                                                  \
    COMMAND(kCommandComboBox, 32782)                                                               \
    COMMAND(kCommandListBox, 32783)                                                                \
    COMMAND(kCommandButton, 32784)                                                                 \
    COMMAND(kCommandNewShape, 32785)                                                               \
    COMMAND(kCommandDeleteShape, 32786)                                                            \
    COMMAND(kCommandRenameShape, 32787)                                                            \
    COMMAND(kCommandRefresh, 32788)                                                                \
    COMMAND(kCommandInsertRowAbove, 32790)                                                         \
    COMMAND(kCommandDeleteRow, 32791)                                                              \
    COMMAND(kCommandInsertRowBelow, 32792)                                                         \
    COMMAND(kCommandInsertColumnLeft, 32793)                                                       \
    COMMAND(kCommandInsertColumnRight, 32794)                                                      \
    COMMAND(kCommandDeleteColumn, 32795)                                                           \
    COMMAND(kCommandInsertCellLeft, 32796)                                                         \
    COMMAND(kCommandInsertCellRight, 32797)                                                        \
    COMMAND(kCommandDeleteCell, 32798)                                                             \
    COMMAND(kCommandSerialNumber, 32799)                                                           \
    COMMAND(kCommandNewDataTable, 32801)                                                           \
    COMMAND(kCommandAbout, 57664)
// clang-format on

ZINTAB_IDS_IN(text, LUMIRA_IDS, ZINTAB_ID, ZINTAB_NO_ID, ZINTAB_NO_ID, ZINTAB_NO_ID)
ZINTAB_IDS_IN(menu, LUMIRA_IDS, ZINTAB_NO_ID, ZINTAB_ID, ZINTAB_NO_ID, ZINTAB_NO_ID)
ZINTAB_IDS_IN(toolbar, LUMIRA_IDS, ZINTAB_NO_ID, ZINTAB_NO_ID, ZINTAB_ID, ZINTAB_NO_ID)
// The commands of the palette, the command bar and the menus.
enum Command : unsigned { LUMIRA_IDS(ZINTAB_NO_ID, ZINTAB_NO_ID, ZINTAB_NO_ID, ZINTAB_ENUMERATOR) };

}  // namespace lumira
