// Receptor rules: how the receptor dialog's choices become a CUserElement (one table row per user
// type and per relation, walked in table order), which of its controls are enabled, the result
// line, and how the receptor lists merge an added or edited rule into their elements.
//
// Thread safety: plain functions on values.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "foundation/client/UserElement.h"
#include "platform/text/String.h"
#include "platform/text/Types.h"

namespace daskin {

using tessaron::client::CUserElement;
using tessaron::client::CUserElements;

// One user type of the "Someone" group: its radio, the controls whose texts become UE_SPM1 and
// UE_SPM2 (0: none) and the picker button (0: none). The three are enabled with the radio.
struct UserTypeRow {
    LONG type;
    UINT radio;
    UINT param1;
    UINT param2;
    UINT picker;
};
inline constexpr UserTypeRow kUserTypeRows[] = {
    {0, 1053, 253, 0, 254},     // User: account picked into edit 253
    {1, 1049, 0, 0, 0},         // Initiator
    {2, 1039, 256, 1046, 255},  // Group Leader: group, leader type of that group
    {3, 1040, 1050, 0, 0},      // Role
    {4, 1042, 1051, 0, 0},      // Receptor of step
    {5, 1118, 1059, 1060, 0},   // Form Field: table, field
    {6, 1055, 259, 0, 260},     // All leaders of a group
    {7, 1056, 261, 1048, 262},  // All leaders of a group with a leader type
    {8, 1052, 257, 0, 258},     // All members of a group
    {9, 1044, 0, 0, 0},         // All participators
    {10, 1043, 0, 0, 0},        // Everyone
};

// One relation: its radio and the combo whose text becomes UE_RelSPM1 (0: none).
struct RelationRow {
    LONG type;
    UINT radio;
    UINT combo;
};
inline constexpr RelationRow kRelationRows[] = {
    {1, 1119, 0},     // Supervisor
    {2, 1054, 1058},  // Leader, with a leader type
    {3, 1057, 1047},  // Co-worker, with a group type
};
inline constexpr UINT kUseRelationship = 251;

// What the dialog's controls hold: the checked radios and the texts of edits and combos (a combo
// with nothing chosen has an empty text).
struct ReceptorChoice {
    std::set<UINT> checked;         // checked radios and check box 251
    std::map<UINT, CString> texts;  // control id to text

    bool IsChecked(UINT id) const { return checked.count(id) != 0; }
    CString Text(UINT id) const;
};

// Fills the element's type, parameters and relation from the choice. When "Use Relationship" is
// checked and no relation radio is, checks "Leader" in the choice and uses type 2.
void BuildElement(ReceptorChoice& choice, CUserElement& element);

// The element's choice as the dialog shows it on opening (radio, relation, parameters); a type
// outside 0-10 checks no radio.
ReceptorChoice ChoiceOfElement(const CUserElement& element);

// Unchecks the radios of disabled types and answers, for every radio and dependent control, the
// enabled state.
std::map<UINT, bool> ReceptorEnables(ReceptorChoice& choice, const std::set<LONG>& disabled);

// "Use Relationship" after the radio of `clickedType` became checked: the type the element had on
// opening gets back its own relation setting; "Initiator" checks it; every other type clears it.
bool UseRelationshipAfterClick(LONG clickedType, LONG openedType, LONG openedRelType);

// The result line: the rule's display name when it is valid, else "Wait for input...".
CString ReceptorResultText(const CUserElement& candidate, bool& valid);

// Add: an equal rule (same type, relation and parameters, texts in any case) is overwritten,
// otherwise the rule is appended. Returns its row.
int MergeAddedReceptor(CUserElements& elements, const CUserElement& added);
// Edit of row h: the first rule equal to the result (looked up before the change) is removed
// when it is another row than h. Returns the edited rule's row afterwards.
int MergeEditedReceptor(CUserElements& elements, int h, const CUserElement& edited);

}  // namespace daskin
