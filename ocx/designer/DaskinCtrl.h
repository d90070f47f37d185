// CDaskinCtrl: the workflow designer control that a host embeds. It holds the frame (menu bar,
// toolbars, node palette, design view) and the connection properties; Open shows one workflow.
//
// The connection properties are those of every design tool (ui/DesignConnection.h), module-wide:
// setting one on any control sets it for every designer control of the process; reading one back
// gives what this control was given (Port 0 before). The password can be set but never read back.
//
// Everything here runs on the GUI thread; no exception leaves a call or an event of the control.
#pragma once

#include "ui/DesignControl.h"

namespace daskin {

class CQMainFrame;
class CQFlowDesignView;

class CDaskinCtrl : public zintab::CDesignControl {
    Q_OBJECT
public:
    explicit CDaskinCtrl(QWidget* parent = nullptr);
    ~CDaskinCtrl() override;

    // Opens that workflow of that category in the designer; a failure is reported in a box.
    void Open(const CString& flowCatName, const CString& flowName);
    // Shows no workflow: nothing of the last one stays to be saved (the host changes server).
    void Close();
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
};

}  // namespace daskin
