/*
 * Runs modal dialogs, embedded forms, tabbed property sheets and wizards on Qt, and reports their
 * outcome in Windows-style results such as IDOK, IDCANCEL or -1. Both kinds of sheet track their
 * pages through guarded pointers and leave ownership with the caller, so each destructor detaches
 * the pages before Qt deletes the sheet's children. The tabbed sheet creates its widgets only when
 * it is first run or shown, while the wizard takes each page as it is added.
 */
#include "ui/Dialogs.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

CQDialog::CQDialog(UINT nIDTemplate, QWidget* parent)
    : QDialog(parent), m_nIDTemplate(nIDTemplate) {}
CQDialog::~CQDialog() = default;

int CQDialog::DoModal() {
    try {
        if (!OnInitDialog()) return -1;
        return exec();
    } catch (...) {
        // The dialog could not be built or its run failed: the caller gets -1, as for a missing
        // template.
        hide();
        return -1;
    }
}

CQFormView::CQFormView(UINT nIDTemplate, QWidget* parent)
    : QWidget(parent), m_nIDTemplate(nIDTemplate) {}
CQFormView::~CQFormView() = default;

BOOL CQFormView::Create(QWidget* parent, const QRect& rect, UINT nID, bool visible) {
    // The form has its parent and name before OnCreateForm builds it. setParent also hides it, so
    // it appears only at setVisible, once its geometry is set. After a failure it remains a child
    // of `parent`.
    setParent(parent);
    setObjectName(QString::number(nID));
    try {
        if (!OnCreateForm()) return FALSE;
    } catch (...) {
        return FALSE;
    }
    setGeometry(rect);
    setVisible(visible);
    return TRUE;
}

CQPropertyPage::CQPropertyPage() = default;
CQPropertyPage::CQPropertyPage(UINT nIDTemplate, UINT nIDCaption,
                               const zintab::CModuleResources* module)
    : m_nIDTemplate(nIDTemplate) {
    if (nIDCaption != 0) m_strCaption = LoadLocalizedString(nIDCaption, module);
}
CQPropertyPage::~CQPropertyPage() = default;

CQPropertyPageEx::CQPropertyPageEx() = default;
CQPropertyPageEx::CQPropertyPageEx(UINT nIDTemplate, UINT nIDCaption, UINT nIDHeaderTitle,
                                   UINT nIDHeaderSubTitle, const zintab::CModuleResources* module)
    : m_nIDTemplate(nIDTemplate) {
    if (nIDCaption != 0) m_strCaption = LoadLocalizedString(nIDCaption, module);
    if (nIDHeaderTitle != 0) setTitle(ToQString(LoadLocalizedString(nIDHeaderTitle, module)));
    if (nIDHeaderSubTitle != 0) {
        setSubTitle(ToQString(LoadLocalizedString(nIDHeaderSubTitle, module)));
    }
}
CQPropertyPageEx::~CQPropertyPageEx() = default;

CQPropertySheet::CQPropertySheet(UINT nIDCaption, QWidget* parent, UINT iSelectPage,
                                 const zintab::CModuleResources* module)
    : CQPropertySheet(LoadLocalizedString(nIDCaption, module), parent, iSelectPage) {}

CQPropertySheet::CQPropertySheet(const CString& caption, QWidget* parent, UINT iSelectPage)
    : QDialog(parent), m_strCaption(caption), m_nStartPage(iSelectPage) {
    setWindowTitle(ToQString(caption));
}

CQPropertySheet::~CQPropertySheet() {
    // Pages that never joined the tab widget still belong to the caller.
    for (const QPointer<CQPropertyPage>& page : m_pages) {
        // Only pages inside the tab widget would be deleted with it. removeTab takes a page out
        // without deleting it, and clearing its parent hands it back; the guarded pointer skips
        // pages already deleted.
        if (page && m_tabs != nullptr && m_tabs->indexOf(page) >= 0) {
            m_tabs->removeTab(m_tabs->indexOf(page));
            page->setParent(nullptr);
        }
    }
}

void CQPropertySheet::AddPage(CQPropertyPage* page) {
    // Before Build a page is only recorded; afterwards it also becomes the last tab.
    m_pages.push_back(page);
    if (m_built) ShowPage(page);
}

// Gives null for an index out of range, and also for a page that has been deleted, which keeps its
// slot in the list.
CQPropertyPage* CQPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)].data()
                                                : nullptr;
}

int CQPropertySheet::GetActiveIndex() const {
    return m_tabs != nullptr ? m_tabs->currentIndex() : -1;
}

// Has no effect before Build, when there are no tabs yet; the constructor's iSelectPage decides
// the first tab shown.
BOOL CQPropertySheet::SetActivePage(int index) {
    if (m_tabs == nullptr || index < 0 || index >= m_tabs->count()) return FALSE;
    m_tabs->setCurrentIndex(index);
    return TRUE;
}

// Needs the tab widget, so it must not run before Build has created it. The caption is read once,
// here.
void CQPropertySheet::ShowPage(CQPropertyPage* page) {
    m_tabs->addTab(page, ToQString(page->GetCaption()));
}

void CQPropertySheet::Build() {
    if (m_built) return;
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CQPropertySheet::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CQPropertySheet::reject);
    for (const QPointer<CQPropertyPage>& page : m_pages) {
        if (page) ShowPage(page);
    }
    m_built = true;
    // An index past the end leaves the first tab current: with 3 tabs, 2 selects the last and 5 is
    // ignored.
    if (m_nStartPage < static_cast<UINT>(m_tabs->count()))
        m_tabs->setCurrentIndex(static_cast<int>(m_nStartPage));
}

// Asks the pages in the order they were added, shown or not. The first refusal brings that page to
// the front and keeps the sheet open: if the second of three refuses, the first has already
// applied and the third is not asked. The next OK starts again from the first page.
void CQPropertySheet::accept() {
    for (const QPointer<CQPropertyPage>& page : m_pages) {
        if (page && !page->OnApply()) {
            SetActivePage(m_tabs->indexOf(page));
            return;
        }
    }
    done(IDOK);
}

int CQPropertySheet::DoModal() {
    Build();
    // A rejected dialog makes exec return 0, which callers must see as IDCANCEL.
    return exec() == IDOK ? IDOK : IDCANCEL;
}

BOOL CQPropertySheet::Create(QWidget* parent, DWORD, DWORD) {
    // Passing the present flags keeps the sheet a window of its own; setParent without them would
    // embed it in `parent`.
    if (parent != nullptr) setParent(parent, windowFlags());
    Build();
    show();
    return TRUE;
}

CQPropertySheetEx::CQPropertySheetEx(UINT nIDCaption, QWidget* parent, UINT iSelectPage,
                                     const QPixmap& watermark, const QPixmap& header,
                                     const zintab::CModuleResources* module)
    : QWizard(parent),
      m_strCaption(LoadLocalizedString(nIDCaption, module)),
      m_nStartPage(iSelectPage) {
    setWindowTitle(ToQString(m_strCaption));
    // The modern style shows each page's header title and subtitle above it.
    setWizardStyle(QWizard::ModernStyle);
    if (!watermark.isNull()) setPixmap(QWizard::WatermarkPixmap, watermark);
    if (!header.isNull()) setPixmap(QWizard::BannerPixmap, header);
}

CQPropertySheetEx::~CQPropertySheetEx() {
    // The pages belong to the caller: take them back from the wizard before it deletes its
    // children.
    for (const QPointer<CQPropertyPageEx>& page : m_pages) {
        if (!page) continue;
        // pageIds() returns a copy, so removing a page inside the loop does not disturb it.
        // removePage leaves the page alive and still a child, hence the setParent below.
        for (int id : pageIds()) {
            if (QWizard::page(id) == page) removePage(id);
        }
        page->setParent(nullptr);
    }
}

void CQPropertySheetEx::AddPage(CQPropertyPageEx* page) {
    m_pages.push_back(page);
    addPage(page);
}

CQPropertyPageEx* CQPropertySheetEx::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)].data()
                                                : nullptr;
}

int CQPropertySheetEx::DoModal() {
    const QList<int> ids = pageIds();
    // The start page is given as a position, but the wizard wants a page id, so the position is
    // looked up in the id list. A position past the end keeps the wizard's own start page.
    if (m_nStartPage < static_cast<UINT>(ids.size()))
        setStartId(ids[static_cast<int>(m_nStartPage)]);
    return exec() == QDialog::Accepted ? ID_WIZFINISH : IDCANCEL;
}
