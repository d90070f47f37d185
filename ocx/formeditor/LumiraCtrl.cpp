#include "ocx/formeditor/LumiraCtrl.h"

#include <QVBoxLayout>

#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/MainFrame.h"

namespace lumira {

namespace {
constexpr UINT IDS_ABOUT_CAPTION = 100;
constexpr UINT IDS_ABOUT_TEXT = 101;
}  // namespace

CLumiraCtrl::CLumiraCtrl(QWidget* parent) : QWidget(parent) {
    InitModule();
    m_frame = new CQMainFrame(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
}

CLumiraCtrl::~CLumiraCtrl() = default;

QString CLumiraCtrl::serverName() const {
    return ToQString(g_strServerName);
}

void CLumiraCtrl::setServerName(const QString& name) {
    g_strServerName = FromQString(name);
}

void CLumiraCtrl::setPassword(const QString& password) {
    g_strPassword = FromQString(password);
}

int CLumiraCtrl::port() const {
    return static_cast<int>(g_nPort);
}

void CLumiraCtrl::setPort(int port) {
    g_nPort = static_cast<UINT>(port);
}

QString CLumiraCtrl::user() const {
    return ToQString(g_strUser);
}

void CLumiraCtrl::setUser(const QString& user) {
    g_strUser = FromQString(user);
}

bool CLumiraCtrl::Open(const QString& strFormName) {
    try {
        m_frame->OpenFormCat(FromQString(strFormName));
    } catch (const CBPException& error) {
        error.ReportError();
        return false;
    }
    return true;
}

void CLumiraCtrl::Init() {
    m_frame->LoadSupportVariables();
}

void CLumiraCtrl::AboutBox() {
    zintab::GetPrompter().MessageBox(this, LoadFormString(IDS_ABOUT_TEXT),
                                     LoadFormString(IDS_ABOUT_CAPTION), MB_OK);
}

}  // namespace lumira
