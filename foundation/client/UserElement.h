// CUserElement and CUserElements: references to users by rule (a user, a role, a group's leaders or
// members, the initiator, the processor of a step, a form field, everyone), optionally turned
// into their supervisors, leaders or co-workers, with a readable display text and a validity test.
#pragma once

#include "foundation/client/Collections.h"
#include "foundation/records/OrganisationRecords.h"
#include "platform/text/String.h"

namespace tessaron::client {

class CGroupLeader;

class CUserElement : public CBUserElement {
public:
    CUserElement() = default;
    // The holders of the leader's job title in the leader's group.
    explicit CUserElement(const CGroupLeader& leader);
    CUserElement(int userType, const CString& param1, const CString& param2, const CString& param3,
                 int relType, const CString& relParam);

    virtual CString GetDisplayName() const;
    virtual BOOL IsValid() const;

    static const CString s_strInitiator;
    static const CString s_strParticipator;
    static const CString s_strEveryOne;
    static const CString s_fmtLeader;
    static const CString s_fmtReceptorOfStep;
    static const CString s_fmtFormField;
    static const CString s_fmtLeadersOf;
    static const CString s_fmtLeadersOfWithTitle;
    static const CString s_fmtMembersOf;
    static const CString s_fmtRELSupervisorOf;
    static const CString s_fmtRELLeaderOf;
    static const CString s_fmtRELCoWorkerOf;

protected:
    // Formats a two-text format whose markers %1 and %2 name the first and the second text wherever
    // they stand; empty when the format lacks either marker.
    virtual CString ZFormat(const CString& format, const CString& first,
                            const CString& second) const;
};

class CUserElements : public Collection<CUserElement> {};

}  // namespace tessaron::client
