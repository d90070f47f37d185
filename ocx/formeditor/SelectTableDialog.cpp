#include "ocx/formeditor/SelectTableDialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ocx/formeditor/Lumira.h"
#include "ui/SmallControls.h"

namespace lumira {

namespace {
constexpr UINT IDD_SELECT_TABLE = 8603;
constexpr UINT IDS_SELECT_TABLE = 228;
constexpr UINT IDS_OK = 229;
constexpr UINT IDS_CANCEL = 230;
constexpr UINT IDC_TABLES = 256;
constexpr UINT IDC_VIEWS = 257;
}  // namespace

CSelectTableDialog::CSelectTableDialog(ITableCatalogue& catalogue, QWidget* parent)
    : CQDialog(IDD_SELECT_TABLE, parent),
      m_catalogue(catalogue),
      m_help(new CQHelpStatic(this)),
      m_tabs(new CQTabCtrl(this)),
      m_tables(new CQListBox),
      m_views(new CQListBox),
      m_ok(new QPushButton(ToQString(LoadFormString(IDS_OK)), this)),
      m_cancel(new QPushButton(ToQString(LoadFormString(IDS_CANCEL)), this)) {
    setWindowTitle(ToQString(LoadFormString(IDS_SELECT_TABLE)));
    m_help->setFixedHeight(60);
    m_tabs->EnableForwardMsg(TRUE);
    const UINT ids[] = {IDC_TABLES, IDC_VIEWS};
    int tab = CTableChoice::kTablesTab;
    for (CQListBox* list : {m_tables, m_views}) {
        list->setObjectName(QString::number(ids[tab]));
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        m_tabs->addTab(list, ToQString(LoadFormString(CTableChoice::Texts(tab).tab)));
        connect(list, &QListWidget::currentRowChanged, this, [this, tab](int row) {
            m_choice.Select(tab, row);
            UpdateOk();
        });
        connect(list, &QListWidget::itemDoubleClicked, this, [this] { OnOk(); });
        ++tab;
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_help);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
    resize(360, 320);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { ShowTab(index); });
}

CQListBox* CSelectTableDialog::List(int tab) const {
    return tab == CTableChoice::kViewsTab ? m_views : m_tables;
}

BOOL CSelectTableDialog::OnInitDialog() {
    m_choice.Read(m_catalogue, [](const CBPException& error) { error.ReportError(); });
    for (int tab : {CTableChoice::kTablesTab, CTableChoice::kViewsTab}) {
        CQListBox* list = List(tab);
        const QSignalBlocker quiet(list);
        list->clear();
        // Reply order: the lists do not sort.
        for (const CString& name : m_choice.Names(tab)) list->addItem(ToQString(name));
    }
    m_choice.ShowTab(m_tabs->currentIndex());
    ShowTab(m_choice.VisibleTab());
    return TRUE;
}

void CSelectTableDialog::ShowTab(int tab) {
    m_choice.ShowTab(tab);
    const CTableChoice::TabTexts texts = CTableChoice::Texts(tab);
    m_help->SetTitle(LoadFormString(texts.title), TRUE);
    m_help->SetContext(LoadFormString(texts.help), TRUE);
    UpdateOk();
}

void CSelectTableDialog::UpdateOk() {
    m_ok->setEnabled(m_choice.CanConfirm());
}

void CSelectTableDialog::OnOk() {
    if (!m_choice.CanConfirm()) return;
    m_chosen = m_choice.Chosen();
    accept();
}

}  // namespace lumira
