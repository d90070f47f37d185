/*
 * Connects the host's properties and calls to the frame that holds the tree and the view. The root
 * group's name is stored here and read by the frame when UpdateTree reloads the tree. Rename
 * notices travel the other way, from the frame through PostRenameNotice to the host.
 */
#include "ocx/organization/OrganizationCtrl.h"

#include <QVBoxLayout>

#include "ocx/organization/GroupSheet.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/Organization.h"
#include "ocx/organization/core/OrganizationRules.h"

namespace organization {

COrganizationCtrl::COrganizationCtrl(QWidget* parent)
    : CDesignControl(ModuleConnection(), ReadBack::kControl, -1, parent) {
    InitModule();
    m_wndFrame = new CQFrameWnd(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wndFrame);
}

COrganizationCtrl::~COrganizationCtrl() = default;

QString COrganizationCtrl::rootGroup() const {
    return ToQString(m_strRootGroup);
}
void COrganizationCtrl::setRootGroup(const QString& name) {
    // Stores the name and loads nothing; the tree follows at the next reload.
    m_strRootGroup = FromQString(name);
}

void COrganizationCtrl::UpdateTree() {
    m_wndFrame->ReloadTree();
}

void COrganizationCtrl::AboutBox() {
    ShowMessageBox(this, LoadOrgString(text::kAboutText), LoadOrgString(text::kAboutCaption),
                   MB_OK | MB_ICONINFORMATION);
}

void COrganizationCtrl::ClearTree() {
    m_strRootGroup.Empty();
    m_wndFrame->ClearTree();
}

CString COrganizationCtrl::NewTopLevelGroup() {
    CPropSheetGroup sheet(this);
    sheet.SetTopLevel();
    if (sheet.DoModal() != IDOK) return CString();
    return sheet.GetResultGroup().GROUP_Name;
}

void COrganizationCtrl::PostRenameNotice() {
    // LParam is captured when the notice is queued, so a later setLParam does not alter it. Qt
    // drops the queued call if the control is destroyed first.
    if (m_hwndParent == 0) return;
    // Posted, not sent: the host hears of it once the command has finished.
    QMetaObject::invokeMethod(
        this, [this, lParam = m_lParam] { emit topLevelGroupRenamed(lParam); },
        Qt::QueuedConnection);
}

}  // namespace organization
