// The base of every design tool's control (the workflow designer, the form designer, the
// organisation control): the four connection properties through which a host sets the tool's
// module-wide settings (ui/DesignConnection.h). ServerName, User, Password and Port write into the
// module's object; Password is write-only. Reading ServerName, User or Port back gives what this
// control was given, or, for a tool whose controls read the module's values (ReadBack::kModule),
// what any control of the tool was given last.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include "platform/text/String.h"

namespace zintab {

class CDesignConnection;
struct CConnectionSettings;

class CDesignControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString ServerName READ serverName WRITE setServerName)
    Q_PROPERTY(QString Password READ password WRITE setPassword)
    Q_PROPERTY(int Port READ port WRITE setPort)
    Q_PROPERTY(QString User READ user WRITE setUser)
public:
    // Whether reading a property back gives this control's value or the module's.
    enum class ReadBack { kControl, kModule };

    QString serverName() const;
    void setServerName(const QString& name);
    // Always empty: the password is write-only.
    QString password() const { return QString(); }
    void setPassword(const QString& password);
    int port() const;
    void setPort(int port);
    QString user() const;
    void setUser(const QString& user);

    // The four values at once, as a host hands over its session (the same as setting each
    // property).
    void SetConnection(const CConnectionSettings& settings);

protected:
    // `port` is what Port reads before it is set (ReadBack::kControl).
    CDesignControl(CDesignConnection& module, ReadBack readBack, int port, QWidget* parent);

private:
    CDesignConnection& m_module;
    ReadBack m_readBack;
    CString m_strServerName;
    CString m_strUser;
    int m_nPort;
};

}  // namespace zintab
