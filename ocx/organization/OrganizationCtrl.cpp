#include "ocx/organization/OrganizationCtrl.h"

#include <QVBoxLayout>

#include "ocx/organization/GroupSheet.h"
#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/Organization.h"
#include "ocx/organization/core/OrganizationRules.h"

namespace organization {

COrganizationCtrl::COrganizationCtrl(QWidget* parent) : QWidget(parent) {
    InitModule();
    m_wndFrame = new CQFrameWnd(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wndFrame);
}

COrganizationCtrl::~COrganizationCtrl() = default;

QString COrganizationCtrl::serverName() const {
    return ToQString(m_strServerName);
}
void COrganizationCtrl::setServerName(const QString& name) {
    m_strServerName = FromQString(name);
    g_strServerName = m_strServerName;
}
void COrganizationCtrl::setPassword(const QString& password) {
    g_strPassword = FromQString(password);
}
void COrganizationCtrl::setPort(int port) {
    m_nPort = port;
    g_nPort = static_cast<UINT>(port);
}
QString COrganizationCtrl::rootGroup() const {
    return ToQString(m_strRootGroup);
}
void COrganizationCtrl::setRootGroup(const QString& name) {
    m_strRootGroup = FromQString(name);
}
QString COrganizationCtrl::user() const {
    return ToQString(m_strUser);
}
void COrganizationCtrl::setUser(const QString& user) {
    m_strUser = FromQString(user);
    g_strUser = m_strUser;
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
    if (m_hwndParent == 0) return;
    // Posted, not sent: the host hears of it once the command has finished.
    QMetaObject::invokeMethod(
        this, [this, lParam = m_lParam] { emit topLevelGroupRenamed(lParam); },
        Qt::QueuedConnection);
}

}  // namespace organization
