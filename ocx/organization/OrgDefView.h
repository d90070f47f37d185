// CQOrgDefView: the right pane of the organisation control: the selected group's name and type
// in large bold text, then a table of its leaders (job title, user, primary-title mark) and a
// table of its members (user, primary mark), painted in a scroll area. Display names are read
// once when a group is shown; painting makes no request.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QScrollArea>
#include <vector>

#include "foundation/client/Group.h"
#include "ocx/organization/core/OrganizationRules.h"

namespace organization {

class CQFrameWnd;
class CGroupCanvas;

class CQOrgDefView : public QScrollArea {
    Q_OBJECT
public:
    CQOrgDefView(CQFrameWnd* frame, QWidget* parent = nullptr);
    ~CQOrgDefView() override;

    // Shows the group (an empty group clears the view): reads its leaders, members and their
    // display names over one connection, then lays the sections out.
    void ShowGroup(const tessaron::client::CGroup& group);

    const tessaron::client::CGroup& GetGroup() const { return m_group; }
    const tessaron::client::CGroupLeaders& GetLeaders() const { return m_leaders; }
    const tessaron::client::CGroupMembers& GetMembers() const { return m_members; }
    const std::vector<CString>& GetLeaderNames() const { return m_leaderNames; }
    const std::vector<CString>& GetMemberNames() const { return m_memberNames; }
    const GroupViewLayout& GetLayout() const { return m_layout; }
    CGroupCanvas* GetCanvas() const { return m_canvas; }
    int RowHeight() const;

    // Fixed places of the form, in pixels.
    static constexpr int kLeadersTop = 62;
    static constexpr int kSectionGap = 60;
    static constexpr int kHeaderBelowLabel = 18;
    static constexpr int kMemberLineBelow = 34;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class CGroupCanvas;
    CQFrameWnd* m_frame;
    CGroupCanvas* m_canvas;
    tessaron::client::CGroup m_group;
    tessaron::client::CGroupLeaders m_leaders;
    tessaron::client::CGroupMembers m_members;
    std::vector<CString> m_leaderNames;
    std::vector<CString> m_memberNames;
    GroupViewLayout m_layout;
};

}  // namespace organization
