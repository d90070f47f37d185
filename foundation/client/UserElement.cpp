#include "foundation/client/UserElement.h"

#include "foundation/client/Group.h"

namespace tessaron::client {

const CString CUserElement::s_strInitiator = u"initiator";
const CString CUserElement::s_strParticipator = u"all participator of the task";
const CString CUserElement::s_strEveryOne = u"every one in the company";
const CString CUserElement::s_fmtLeader = u"%2s of %1s";
const CString CUserElement::s_fmtReceptorOfStep = u"processor of step %s";
const CString CUserElement::s_fmtFormField = u"user/users specify in form field <%s.%s>";
const CString CUserElement::s_fmtLeadersOf = u"all leader of %s";
const CString CUserElement::s_fmtLeadersOfWithTitle = u"all %2s in %1s";
const CString CUserElement::s_fmtMembersOf = u"member of %s";
const CString CUserElement::s_fmtRELSupervisorOf = u"Supervisor of \"%s\"";
const CString CUserElement::s_fmtRELLeaderOf = u"%1s of \"%2s\"";
const CString CUserElement::s_fmtRELCoWorkerOf = u"Co-worker in same %1s with \"%2s\"";

CUserElement::CUserElement(const CGroupLeader& leader)
    : CUserElement(2, leader.GPLD_Group, leader.GPLD_JobTitle, CString(), 0, CString()) {}

CUserElement::CUserElement(int userType, const CString& param1, const CString& param2, const CString& param3,
                           int relType, const CString& relParam) {
  UE_UserType = userType;
  UE_SPM1 = param1;
  UE_SPM2 = param2;
  UE_SPM3 = param3;
  UE_RelType = relType;
  UE_RelSPM1 = relParam;
}

CString CUserElement::ZFormat(const CString& format, const CString& first, const CString& second) const {
  int one = format.Find(u"%1");
  int two = format.Find(u"%2");
  if (one < 0 || two < 0) return CString();
  // "%1s" and "%2s" are ordinary string conversions (widths 1 and 2), so the arguments go in the
  // order in which the markers stand.
  return one < two ? FormatString(format, first, second) : FormatString(format, second, first);
}

CString CUserElement::GetDisplayName() const {
  CString base;
  bool capitalise = false;
  switch (UE_UserType) {
    case 0: base = UE_SPM1; break;
    case 1: base = s_strInitiator; capitalise = true; break;
    case 2: base = ZFormat(s_fmtLeader, UE_SPM1, UE_SPM2); break;
    case 3: base = UE_SPM1; break;
    case 4: base = FormatString(s_fmtReceptorOfStep, UE_SPM1); capitalise = true; break;
    case 5: base = FormatString(s_fmtFormField, UE_SPM1, UE_SPM2); capitalise = true; break;
    case 6: base = FormatString(s_fmtLeadersOf, UE_SPM1); capitalise = true; break;
    case 7: base = ZFormat(s_fmtLeadersOfWithTitle, UE_SPM1, UE_SPM2); break;
    case 8: base = FormatString(s_fmtMembersOf, UE_SPM1); capitalise = true; break;
    case 9: base = s_strParticipator; capitalise = true; break;
    case 10: base = s_strEveryOne; capitalise = true; break;
    default: break;
  }
  switch (UE_RelType) {
    case 0:
      if (capitalise && !base.IsEmpty()) {
        char16_t c = base.GetAt(0);
        if (c >= u'a' && c <= u'z') base.SetAt(0, static_cast<char16_t>(c - u'a' + u'A'));
      }
      return base;
    case 1: return FormatString(s_fmtRELSupervisorOf, base);
    case 2: return ZFormat(s_fmtRELLeaderOf, UE_RelSPM1, base);
    case 3: return ZFormat(s_fmtRELCoWorkerOf, UE_RelSPM1, base);
    default: return CString();
  }
}

BOOL CUserElement::IsValid() const {
  if (UE_UserType < 0 || UE_UserType > 10) return FALSE;
  switch (UE_UserType) {
    case 1:
    case 9:
    case 10:
      break;
    case 2:
    case 5:
    case 7:
      if (UE_SPM1.IsEmpty() || UE_SPM2.IsEmpty()) return FALSE;
      break;
    default:
      if (UE_SPM1.IsEmpty()) return FALSE;
      break;
  }
  switch (UE_RelType) {
    case 0:
    case 1:
      return TRUE;
    case 2:
    case 3:
      return UE_RelSPM1.IsEmpty() ? FALSE : TRUE;
    default:
      return FALSE;
  }
}

}  // namespace tessaron::client
