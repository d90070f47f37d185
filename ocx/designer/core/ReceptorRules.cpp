/*
 * Translates between the receptor dialog's checked controls and a rule element, in both
 * directions, by walking the user type and relation tables. BuildElement reads the controls into
 * an element and ChoiceOfElement does the reverse, so a new type mostly means a new table row.
 * ReceptorEnables and BuildElement may change the choice they are given, and the caller has to
 * show that change in the dialog. The merge functions keep a list free of a second rule equal to
 * the one just added or edited.
 */
#include "ocx/designer/core/ReceptorRules.h"

#include "ocx/designer/core/DesignerTexts.h"

namespace daskin {

CString ReceptorChoice::Text(UINT id) const {
    auto it = texts.find(id);
    return it == texts.end() ? CString() : it->second;
}

void BuildElement(ReceptorChoice& choice, CUserElement& element) {
    // Reset first, so nothing from an earlier choice remains; with no radio checked the type stays
    // -1.
    element.UE_UserType = -1;
    element.UE_SPM1.Empty();
    element.UE_SPM2.Empty();
    element.UE_SPM3.Empty();
    for (const UserTypeRow& row : kUserTypeRows) {
        if (!choice.IsChecked(row.radio)) continue;
        element.UE_UserType = row.type;
        if (row.param1) element.UE_SPM1 = choice.Text(row.param1);
        if (row.param2) element.UE_SPM2 = choice.Text(row.param2);
        // The first checked radio in table order wins.
        break;
    }
    element.UE_RelType = 0;
    element.UE_RelSPM1.Empty();
    if (!choice.IsChecked(kUseRelationship)) return;
    const RelationRow* chosen = nullptr;
    for (const RelationRow& row : kRelationRows) {
        if (choice.IsChecked(row.radio)) {
            chosen = &row;
            break;
        }
    }
    if (!chosen) {
        // Row 1 is Leader, type 2 with radio 1054, so the table order matters here. The radio is
        // also checked in the choice, so that the dialog can show what was assumed.
        chosen = &kRelationRows[1];
        choice.checked.insert(chosen->radio);
    }
    element.UE_RelType = chosen->type;
    if (chosen->combo) element.UE_RelSPM1 = choice.Text(chosen->combo);
}

ReceptorChoice ChoiceOfElement(const CUserElement& element) {
    ReceptorChoice choice;
    for (const UserTypeRow& row : kUserTypeRows) {
        if (row.type != element.UE_UserType) continue;
        choice.checked.insert(row.radio);
        if (row.param1) choice.texts[row.param1] = element.UE_SPM1;
        if (row.param2) choice.texts[row.param2] = element.UE_SPM2;
    }
    // Relation type 0 means no relation and leaves check box 251 clear.
    if (element.UE_RelType != 0) {
        choice.checked.insert(kUseRelationship);
        for (const RelationRow& row : kRelationRows) {
            if (row.type != element.UE_RelType) continue;
            choice.checked.insert(row.radio);
            if (row.combo) choice.texts[row.combo] = element.UE_RelSPM1;
        }
    }
    return choice;
}

std::map<UINT, bool> ReceptorEnables(ReceptorChoice& choice, const std::set<LONG>& disabled) {
    std::map<UINT, bool> enabled;
    for (const UserTypeRow& row : kUserTypeRows) {
        const bool off = disabled.count(row.type) != 0;
        // Must come before IsChecked below, so that the fields of a disabled type are turned off
        // together with its radio.
        if (off) choice.checked.erase(row.radio);
        enabled[row.radio] = !off;
        const bool on = choice.IsChecked(row.radio);
        // Id 0 stands for a control the row does not have and must not get into the map.
        for (UINT id : {row.param1, row.param2, row.picker})
            if (id) enabled[id] = on;
    }
    const bool useRelationship = choice.IsChecked(kUseRelationship);
    for (const RelationRow& row : kRelationRows) {
        enabled[row.radio] = useRelationship;
        if (row.combo) enabled[row.combo] = useRelationship && choice.IsChecked(row.radio);
    }
    return enabled;
}

bool UseRelationshipAfterClick(LONG clickedType, LONG openedType, LONG openedRelType) {
    // Tested before the Initiator rule: an element opened as type 1 without a relation stays
    // without one when type 1 is clicked again.
    if (clickedType == openedType) return openedRelType != 0;
    return clickedType == 1;
}

CString ReceptorResultText(const CUserElement& candidate, bool& valid) {
    valid = candidate.IsValid() != FALSE;
    return valid ? candidate.GetDisplayName() : LoadDesignerText(text::kWaitForInput);
}

namespace {

int FindEqual(const CUserElements& elements, const CUserElement& element) {
    for (int i = 0; i < elements.GetSize(); ++i)
        if (elements[i] == element) return i;
    return -1;
}

}  // namespace

int MergeAddedReceptor(CUserElements& elements, const CUserElement& added) {
    const int found = FindEqual(elements, added);
    if (found >= 0) {
        // Equality ignores letter case and the exclude mark, so overwriting is not idle: it takes
        // over the new spelling and mark.
        elements[found] = added;
        return found;
    }
    elements.Add(added);
    return static_cast<int>(elements.GetSize()) - 1;
}

int MergeEditedReceptor(CUserElements& elements, int h, const CUserElement& edited) {
    if (h < 0 || h >= elements.GetSize()) return -1;
    // Looked up before row h changes; afterwards row h would match itself and could hide an equal
    // rule further down.
    const int found = FindEqual(elements, edited);
    elements[h] = edited;
    if (found >= 0 && found != h) {
        elements.RemoveAt(found);
        // Removing an earlier row shifts the edited one up: editing row 2 into a copy of row 0
        // returns 1.
        if (found < h) --h;
    }
    return h;
}

}  // namespace daskin
