#include "ocx/organization/OrganizationCtrl.h"

#include <QVBoxLayout>

#include "ocx/organization/GroupTreeView.h"
#include "ocx/organization/OrgFrame.h"
#include "ocx/organization/Organization.h"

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

void COrganizationCtrl::PostRenameNotice() {
    if (m_hwndParent == 0) return;
    // Posted, not sent: the host hears of it once the command has finished.
    QMetaObject::invokeMethod(
        this, [this, lParam = m_lParam] { emit topLevelGroupRenamed(lParam); },
        Qt::QueuedConnection);
}

}  // namespace organization
