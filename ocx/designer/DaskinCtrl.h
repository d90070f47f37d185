// CDaskinCtrl: the workflow designer control that a host embeds. It holds the frame (menu bar,
// toolbars, node palette, design view) and the connection properties; Open shows one workflow.
//
// The properties are module-wide (ocx/designer/Daskin.h): setting one on any control sets it for
// every designer control of the process. The password can be set but never read back.
//
// Everything here runs on the GUI thread; no exception leaves a call or an event of the control.
#pragma once

#include <QWidget>

#include "platform/text/String.h"

namespace daskin {

class CQMainFrame;
class CQFlowDesignView;

class CDaskinCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CDaskinCtrl(QWidget* parent = nullptr);
    ~CDaskinCtrl() override;

    CString GetServerName() const { return m_strServerName; }
    void SetServerName(const CString& name);
    // Always empty: the password is write-only.
    CString GetPassword() const { return CString(); }
    void SetPassword(const CString& password);
    long GetPort() const { return m_lPort; }
    void SetPort(long port);
    CString GetUser() const { return m_strUser; }
    void SetUser(const CString& user);

    // Opens that workflow of that category in the designer; a failure is reported in a box.
    void Open(const CString& flowCatName, const CString& flowName);
    // Shows the About box modally.
    void AboutBox();
    // Before the host opens another workflow or closes: when the diagram has changes, asks 1241
    // with Yes, No and Cancel. Yes saves (FALSE when the save fails: the diagram stays with its
    // edits), No drops the changes, Cancel answers FALSE. TRUE when the host may go on.
    BOOL AskSaveChanges();

    CQMainFrame* GetFrame() const { return m_wndFrame; }
    CQFlowDesignView* GetView() const;

private:
    CQMainFrame* m_wndFrame;
    CString m_strServerName;
    long m_lPort = 0;
    CString m_strUser;
};

}  // namespace daskin
