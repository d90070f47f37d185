/*
 * Wraps the designer's frame in a widget for a host and passes the host's calls on to it. The
 * control keeps no copy of the form's state: category and modified flag are asked from the frame
 * on each call, and the frame's modifiedChanged signal is re-emitted as the control's own. Open()
 * turns a CBPException into a reported error and a false result. The About box is separate from
 * the frame and is built anew for each call.
 */
#include "ocx/formeditor/LumiraCtrl.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/MainFrame.h"

namespace lumira {

namespace {
constexpr UINT IDD_ABOUTBOX = 1;
}  // namespace

CAboutDialog::CAboutDialog(QWidget* parent)
    : CQDialog(IDD_ABOUTBOX, parent),
      m_icon(new QLabel(this)),
      m_text(new QLabel(ToQString(LoadFormString(text::kAboutText)), this)),
      m_ok(new QPushButton(ToQString(LoadFormString(text::kAboutOk)), this)) {
    setWindowTitle(ToQString(LoadFormString(text::kAboutCaption)));
    // The control's icon: the one the host gives its windows, else the style's form icon.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_icon->setPixmap(icon.pixmap(size, size));
    m_ok->setDefault(true);
    auto* top = new QHBoxLayout;
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addWidget(m_text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // The dialog is held at the layout's size hint and cannot be resized by the user, so the
    // minimum width set on the text below also widens the whole box.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Wide enough for its caption beside the window's buttons.
    m_text->setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 100);
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
}

CLumiraCtrl::CLumiraCtrl(QWidget* parent)
    : CDesignControl(ModuleConnection(), ReadBack::kModule, 710, parent) {
    // Runs before the frame is created, so the error reporter is already installed when the
    // frame's code first runs. For later controls the call does nothing.
    InitModule();
    m_frame = new CQMainFrame(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    connect(m_frame, &CQMainFrame::modifiedChanged, this, &CLumiraCtrl::modifiedChanged);
}

// The frame is a child widget, so the QWidget base deletes it and nothing is left to do here.
CLumiraCtrl::~CLumiraCtrl() = default;

bool CLumiraCtrl::Open(const QString& strFormName) {
    try {
        // False can come from the frame itself as well as from the catch below; only the catch
        // reports an error here.
        return m_frame->OpenFormCat(FromQString(strFormName));
    } catch (const CBPException& error) {
        error.ReportError();
        return false;
    }
}

QString CLumiraCtrl::Category() const {
    return ToQString(m_frame->FormStatusView()->Category());
}

bool CLumiraCtrl::QueryClose() {
    return m_frame->QueryClose() != FALSE;
}

bool CLumiraCtrl::IsModified() const {
    return m_frame->IsModified();
}

void CLumiraCtrl::Init() {
    m_frame->LoadSupportVariables();
}

void CLumiraCtrl::Forget() {
    m_frame->Forget();
}

void CLumiraCtrl::AboutBox() {
    // The dialog lives on the stack, which works because DoModal() returns only after it has
    // closed.
    CAboutDialog dialog(this);
    dialog.DoModal();
}

}  // namespace lumira
