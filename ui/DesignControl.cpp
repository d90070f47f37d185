/*
 * Passes a design control's connection properties on to the settings object shared by its tool
 * module. Setters write the module at once and, except for the password, keep a copy in the
 * control; getters choose between that copy and the module's value by the mode fixed at
 * construction.
 */
#include "ui/DesignControl.h"

#include "ui/DesignConnection.h"
#include "ui/Zintab.h"

namespace zintab {

// The module is held by reference and must outlive the control. `port` only seeds the control's
// copy; the module's port is untouched until setPort runs.
CDesignControl::CDesignControl(CDesignConnection& module, ReadBack readBack, int port,
                               QWidget* parent)
    : QWidget(parent), m_module(module), m_readBack(readBack), m_nPort(port) {}

QString CDesignControl::serverName() const {
    return ToQString(m_readBack == ReadBack::kModule ? m_module.Settings().server
                                                     : m_strServerName);
}

void CDesignControl::setServerName(const QString& name) {
    m_strServerName = FromQString(name);
    m_module.SetServerName(m_strServerName);
}

void CDesignControl::setPassword(const QString& password) {
    m_module.SetPassword(FromQString(password));
}

int CDesignControl::port() const {
    return m_readBack == ReadBack::kModule ? static_cast<int>(m_module.Settings().port) : m_nPort;
}

void CDesignControl::setPort(int port) {
    m_nPort = port;
    m_module.SetPort(static_cast<UINT>(port));
}

QString CDesignControl::user() const {
    return ToQString(m_readBack == ReadBack::kModule ? m_module.Settings().account : m_strUser);
}

void CDesignControl::setUser(const QString& user) {
    m_strUser = FromQString(user);
    m_module.SetUser(m_strUser);
}

// Going through the setters updates the control's copies together with the module.
void CDesignControl::SetConnection(const CConnectionSettings& settings) {
    setServerName(ToQString(settings.server));
    setPort(static_cast<int>(settings.port));
    setUser(ToQString(settings.account));
    setPassword(ToQString(settings.password));
}

}  // namespace zintab
