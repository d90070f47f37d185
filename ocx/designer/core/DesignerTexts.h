// Text ids of the workflow designer (the `designer` catalogue) and the loader the core reads them
// through. The core knows the English text of every id it uses itself; the Qt control installs a
// loader that reads the catalogue in the user's language and falls back to these.
//
// Thread safety: the loader is set and used on the user-interface thread only.
#pragma once

#include <functional>

#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace daskin {

namespace text {
// Node palette names and default actions.
inline constexpr UINT kTimeout = 57671;
inline constexpr UINT kNameStart = 57673;
inline constexpr UINT kNameProc = 57674;
inline constexpr UINT kNameNotify = 57675;
inline constexpr UINT kNameAnd = 57676;
inline constexpr UINT kNameOr = 57677;
inline constexpr UINT kNameApprove = 57678;
inline constexpr UINT kNameReject = 57679;
inline constexpr UINT kNameEnd = 57680;
inline constexpr UINT kActionPost = 57681;
inline constexpr UINT kActionApprove = 57682;
inline constexpr UINT kActionReject = 57683;
inline constexpr UINT kActionOutgoing = 57684;
inline constexpr UINT kActionDissent = 57685;
inline constexpr UINT kNameVote = 57686;
inline constexpr UINT kNameAdapter = 57687;
// Names of the undo steps.
inline constexpr UINT kUndoDelete = 1200;
inline constexpr UINT kUndoCut = 1201;
inline constexpr UINT kUndoPaste = 1203;
inline constexpr UINT kUndoDropCopy = 1204;
inline constexpr UINT kUndoNewNode = 1205;
inline constexpr UINT kUndoNewLink = 1206;
inline constexpr UINT kUndoAlignLeft = 1207;
inline constexpr UINT kUndoAlignRight = 1208;
inline constexpr UINT kUndoAlignHorzCenter = 1210;
inline constexpr UINT kUndoAlignTop = 1212;
inline constexpr UINT kUndoAlignBottom = 1214;
inline constexpr UINT kUndoAlignVertCenter = 1215;
inline constexpr UINT kUndoSpaceAcross = 1216;
inline constexpr UINT kUndoSpaceDown = 1217;
inline constexpr UINT kUndoDragMove = 1218;
inline constexpr UINT kUndoDropMove = 1219;
inline constexpr UINT kUndoMoveLink = 1220;
inline constexpr UINT kUndoPropertyChange = 1244;
// Boxes.
inline constexpr UINT kWarningCaption = 1229;
inline constexpr UINT kAskSave = 1241;
inline constexpr UINT kTwoStartNodes = 1242;
inline constexpr UINT kDuplicateName = 1243;
// Texts of our own (no resource of the original control carries them).
// A package from another program arrived without the adapter passwords.
inline constexpr UINT kPasswordsNotCopied = 1250;
// Save is refused while no workflow is loaded (the last load failed).
inline constexpr UINT kNothingLoaded = 1251;
// Condition Apply refused a text value holding a quote, or a numeric value that is no number.
inline constexpr UINT kConditionQuote = 1260;
inline constexpr UINT kConditionNumber = 1261;
// The receptor dialog's result line while the rule is incomplete.
inline constexpr UINT kWaitForInput = 1237;
}  // namespace text

using TextLoader = std::function<CString(UINT id)>;

// The English text of an id the core uses; empty for any other id.
CString DefaultDesignerText(UINT id);
// The text through the installed loader; when none is installed, or it answers empty, the
// English text.
CString LoadDesignerText(UINT id);
// Installs the loader (an empty function removes it).
void SetDesignerTextLoader(TextLoader loader);

}  // namespace daskin
