/*
 * Turns a rule that points at users into a readable text and tests whether the rule carries the
 * parameters it needs. The text is built in two stages: the user type picks a base phrase, then
 * the relation type returns that phrase or wraps it in another. Phrases that take two texts go
 * through ZFormat, which settles the argument order. The validity test walks the same two stages
 * over the same fields, but neither method calls the other, so a new type has to be considered in
 * both.
 */
#include "foundation/client/UserElement.h"

#include "foundation/client/Group.h"

namespace tessaron::client {

// The base phrases start in lower case because a relation phrase may quote them in mid-sentence;
// GetDisplayName raises the first letter when a phrase stands alone.
const CString CUserElement::s_strInitiator = u"initiator";
const CString CUserElement::s_strParticipator = u"all participator of the task";
const CString CUserElement::s_strEveryOne = u"every one in the company";
// %1 is the group and %2 the job title, so "Sales" and "Manager" give "Manager of Sales".
const CString CUserElement::s_fmtLeader = u"%2s of %1s";
const CString CUserElement::s_fmtReceptorOfStep = u"processor of step %s";
const CString CUserElement::s_fmtFormField = u"user/users specify in form field <%s.%s>";
const CString CUserElement::s_fmtLeadersOf = u"all leader of %s";
const CString CUserElement::s_fmtLeadersOfWithTitle = u"all %2s in %1s";
const CString CUserElement::s_fmtMembersOf = u"member of %s";
const CString CUserElement::s_fmtRELSupervisorOf = u"Supervisor of \"%s\"";
const CString CUserElement::s_fmtRELLeaderOf = u"%1s of \"%2s\"";
const CString CUserElement::s_fmtRELCoWorkerOf = u"Co-worker in same %1s with \"%2s\"";

// Only the group and the job title are taken over, not the leader's own account, so the element
// follows whoever holds the title.
CUserElement::CUserElement(const CGroupLeader& leader)
    : CUserElement(tessaron::kUserTypeLeader, leader.GPLD_Group, leader.GPLD_JobTitle, CString(),
                   tessaron::kRelationSelf, CString()) {}

CUserElement::CUserElement(int userType, const CString& param1, const CString& param2,
                           const CString& param3, int relType, const CString& relParam) {
    UE_UserType = userType;
    UE_SPM1 = param1;
    UE_SPM2 = param2;
    UE_SPM3 = param3;
    UE_RelType = relType;
    UE_RelSPM1 = relParam;
}

CString CUserElement::ZFormat(const CString& format, const CString& first,
                              const CString& second) const {
    // The positions serve twice: a negative one means a missing marker, and their order decides
    // which text is passed first.
    int one = format.Find(u"%1");
    int two = format.Find(u"%2");
    if (one < 0 || two < 0) return CString();
    // "%1s" and "%2s" are ordinary string conversions (widths 1 and 2), so the arguments go in the
    // order in which the markers stand.
    return one < two ? FormatString(format, first, second) : FormatString(format, second, first);
}

CString CUserElement::GetDisplayName() const {
    CString base;
    // Set by cases whose phrase opens with a fixed lower-case word; account and role names keep
    // their stored spelling.
    bool capitalise = false;
    using namespace tessaron;
    switch (UE_UserType) {
        case kUserTypeAccount:
            base = UE_SPM1;
            break;
        case kUserTypeInitiator:
            base = s_strInitiator;
            capitalise = true;
            break;
        case kUserTypeLeader:
            base = ZFormat(s_fmtLeader, UE_SPM1, UE_SPM2);
            break;
        case kUserTypeRole:
            base = UE_SPM1;
            break;
        case kUserTypeStepHandler:
            base = FormatString(s_fmtReceptorOfStep, UE_SPM1);
            capitalise = true;
            break;
        case kUserTypeFormField:
            base = FormatString(s_fmtFormField, UE_SPM1, UE_SPM2);
            capitalise = true;
            break;
        case kUserTypeGroupLeaders:
            base = FormatString(s_fmtLeadersOf, UE_SPM1);
            capitalise = true;
            break;
        case kUserTypeGroupLeadersWithTitle:
            base = ZFormat(s_fmtLeadersOfWithTitle, UE_SPM1, UE_SPM2);
            break;
        case kUserTypeGroupMembers:
            base = FormatString(s_fmtMembersOf, UE_SPM1);
            capitalise = true;
            break;
        case kUserTypeParticipants:
            base = s_strParticipator;
            capitalise = true;
            break;
        case kUserTypeEveryone:
            base = s_strEveryOne;
            capitalise = true;
            break;
        default:
            break;
    }
    switch (UE_RelType) {
        case kRelationSelf:
            if (capitalise && !base.IsEmpty()) {
                // Reached only with a non-empty base, so index 0 exists. Only a to z is shifted:
                // "initiator" becomes "Initiator".
                char16_t c = base.GetAt(0);
                if (c >= u'a' && c <= u'z') base.SetAt(0, static_cast<char16_t>(c - u'a' + u'A'));
            }
            return base;
        // The base goes in without a capital, as in: Supervisor of "member of Sales".
        case kRelationSupervisors:
            return FormatString(s_fmtRELSupervisorOf, base);
        case kRelationLeaders:
            return ZFormat(s_fmtRELLeaderOf, UE_RelSPM1, base);
        case kRelationCoWorkers:
            return ZFormat(s_fmtRELCoWorkerOf, UE_RelSPM1, base);
        // An unknown relation gives an empty text even when the base is good.
        default:
            return CString();
    }
}

BOOL CUserElement::IsValid() const {
    using namespace tessaron;
    // Must precede the switch, whose default case looks only at the first parameter and would let
    // type 11 with "a" pass.
    if (UE_UserType < 0 || UE_UserType > kLastUserType) return FALSE;
    switch (UE_UserType) {
        case kUserTypeInitiator:
        case kUserTypeParticipants:
        case kUserTypeEveryone:
            break;
        case kUserTypeLeader:
        case kUserTypeFormField:
        case kUserTypeGroupLeadersWithTitle:
            if (UE_SPM1.IsEmpty() || UE_SPM2.IsEmpty()) return FALSE;
            break;
        default:
            if (UE_SPM1.IsEmpty()) return FALSE;
            break;
    }
    switch (UE_RelType) {
        case kRelationSelf:
        case kRelationSupervisors:
            return TRUE;
        // These relations also need their own text, such as the "Director" in: Director of "bob".
        case kRelationLeaders:
        case kRelationCoWorkers:
            return UE_RelSPM1.IsEmpty() ? FALSE : TRUE;
        default:
            return FALSE;
    }
}

}  // namespace tessaron::client
