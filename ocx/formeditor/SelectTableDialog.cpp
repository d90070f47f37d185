/*
 * Lets the user pick one table or view name from two tabbed lists. The lists only display:
 * m_choice holds the names, each tab's selected row and the visible tab, and it decides whether OK
 * is enabled and which name is taken. FillLists loads it from the catalogue at start and again
 * after a new table is made, then ShowTab brings the help text and the OK button into line with
 * it.
 */
#include "ocx/formeditor/SelectTableDialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ocx/formeditor/Lumira.h"
#include "ui/SmallControls.h"

namespace lumira {

namespace {
constexpr UINT IDD_SELECT_TABLE = 8603;
constexpr UINT IDC_TABLES = 256;
constexpr UINT IDC_VIEWS = 257;
}  // namespace

CSelectTableDialog::CSelectTableDialog(ITableCatalogue& catalogue, QWidget* parent,
                                       CNewDataTableDialog::Create create)
    : CQDialog(IDD_SELECT_TABLE, parent),
      m_catalogue(catalogue),
      m_create(std::move(create)),
      m_help(new CQHelpStatic(this)),
      m_tabs(new CQTabCtrl(this)),
      m_tables(new CQListBox),
      m_views(new CQListBox),
      m_ok(new QPushButton(ToQString(LoadFormString(text::kOk)), this)),
      m_cancel(new QPushButton(ToQString(LoadFormString(text::kCancel)), this)),
      m_newTable(new QPushButton(ToQString(LoadFormString(text::kNewDataTableMore)), this)) {
    setWindowTitle(ToQString(LoadFormString(text::kSelectTable)));
    m_tabs->EnableForwardMsg(TRUE);
    const UINT ids[] = {IDC_TABLES, IDC_VIEWS};
    // The counter indexes ids and names the tab in m_choice, so kTablesTab must be 0, kViewsTab 1,
    // and the tabs must be added in that order. Each lambda captures its own value.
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
    buttons->addWidget(m_newTable);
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
    connect(m_newTable, &QPushButton::clicked, this, [this] { OnNewTable(); });
    // Connected after the tabs are added: the first addTab already changes the current index, and
    // ShowTab is not wanted before FillLists has read the names.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { ShowTab(index); });
}

CQListBox* CSelectTableDialog::List(int tab) const {
    return tab == CTableChoice::kViewsTab ? m_views : m_tables;
}

BOOL CSelectTableDialog::OnInitDialog() {
    FillLists();
    return TRUE;
}

void CSelectTableDialog::FillLists(const CString& choose) {
    m_choice.Read(m_catalogue, [](const CBPException& error) { error.ReportError(); });
    for (int tab : {CTableChoice::kTablesTab, CTableChoice::kViewsTab}) {
        CQListBox* list = List(tab);
        // Without this, clearing and refilling would send currentRowChanged and feed passing rows
        // into m_choice. The block ends with each pass of the loop, so setCurrentRow below does
        // reach m_choice.
        const QSignalBlocker quiet(list);
        list->clear();
        // Reply order: the lists do not sort.
        for (const CString& name : m_choice.Names(tab)) list->addItem(ToQString(name));
    }
    if (!choose.IsEmpty()) {
        const std::vector<CString>& tables = m_choice.Names(CTableChoice::kTablesTab);
        // The index in Names is also the list row, because the list was filled in the same order.
        // Case is ignored, so "orders" selects "Orders".
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (tables[i].CompareNoCase(choose) != 0) continue;
            m_tabs->setCurrentIndex(CTableChoice::kTablesTab);
            m_tables->setCurrentRow(static_cast<int>(i));
        }
    }
    // setCurrentIndex sends no signal when the tab is already current, so the visible tab is
    // passed on explicitly here.
    m_choice.ShowTab(m_tabs->currentIndex());
    ShowTab(m_choice.VisibleTab());
}

void CSelectTableDialog::ShowTab(int tab) {
    m_choice.ShowTab(tab);
    const CTableChoice::TabTexts texts = CTableChoice::Texts(tab);
    m_help->SetTitle(LoadFormString(texts.title), TRUE);
    // A database without data tables: the help says how to make one.
    const bool none = tab == CTableChoice::kTablesTab && m_choice.Names(tab).empty();
    m_help->SetContext(LoadFormString(none ? text::kNoDataTable : texts.help), TRUE);
    FitHelp();
    UpdateOk();
}

void CSelectTableDialog::FitHelp() {
    // The panel's text lies inside its rectangle less 26 pixels on the left and 40 on the right
    // (CQHelpStatic), under an 18-pixel title, above 6 pixels of margin.
    const QMargins margins = layout() != nullptr ? layout()->contentsMargins() : QMargins();
    // 66 is the panel's 26 plus 40 pixels. With layout margins of 9 on each side, a 360-pixel
    // dialog leaves 360 - 18 - 66 = 276 for the text.
    const int width = std::max(80, this->width() - margins.left() - margins.right() - 66);
    const QFontMetrics metrics(font());
    // The tallest of the three possible help texts sets the height, so the lists do not jump when
    // the tab or the text changes.
    int text = 0;
    for (const UINT id : {CTableChoice::Texts(CTableChoice::kTablesTab).help,
                          CTableChoice::Texts(CTableChoice::kViewsTab).help, text::kNoDataTable}) {
        text = std::max(text, metrics
                                  .boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap,
                                                ToQString(LoadFormString(id)))
                                  .height());
    }
    m_help->setFixedHeight(18 + text + 8);
}

void CSelectTableDialog::resizeEvent(QResizeEvent* event) {
    CQDialog::resizeEvent(event);
    FitHelp();
}

void CSelectTableDialog::OnNewTable() {
    CNewDataTableDialog dialog(m_create, this);
    if (dialog.DoModal() == IDOK) FillLists(dialog.TableName());
}

void CSelectTableDialog::UpdateOk() {
    m_ok->setEnabled(m_choice.CanConfirm());
}

void CSelectTableDialog::OnOk() {
    // A double click comes here without passing the OK button, so its disabled state alone would
    // not be enough.
    if (!m_choice.CanConfirm()) return;
    m_chosen = m_choice.Chosen();
    accept();
}

}  // namespace lumira
