/*
 * Fills the control with the designer frame and passes the host's calls on to that frame, its view
 * or the prompter.
 */
#include "ocx/designer/DaskinCtrl.h"

#include <QApplication>
#include <QVBoxLayout>

#include "ocx/designer/Daskin.h"
#include "ocx/designer/FlowDesignView.h"
#include "ocx/designer/MainFrame.h"

namespace daskin {

CDaskinCtrl::CDaskinCtrl(QWidget* parent)
    : CDesignControl(ModuleConnection(), ReadBack::kControl, 0, parent) {
    // Runs before the frame is built, because the diagram core takes its texts from the loader
    // installed here.
    InitModule();
    m_wndFrame = new CQMainFrame(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wndFrame);
}

// The frame is a child widget, so Qt deletes it with the control.
CDaskinCtrl::~CDaskinCtrl() = default;

CQFlowDesignView* CDaskinCtrl::GetView() const {
    return m_wndFrame->m_pView;
}

void CDaskinCtrl::Open(const CString& flowCatName, const CString& flowName) {
    m_wndFrame->Open(flowCatName, flowName);
}

void CDaskinCtrl::Close() {
    m_wndFrame->Close();
}

void CDaskinCtrl::AboutBox() {
    zintab::GetPrompter().MessageBox(this, LoadDesignerString(text::kAboutText),
                                     LoadDesignerString(text::kAboutCaption),
                                     MB_OK | MB_ICONINFORMATION);
}

BOOL CDaskinCtrl::AskSaveChanges() {
    // With no view there is nothing to ask about, so the host may go on.
    return GetView() == nullptr ? TRUE : GetView()->AskSaveChanges();
}

}  // namespace daskin
