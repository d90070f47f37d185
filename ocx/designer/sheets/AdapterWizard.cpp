/*
 * Runs the wizard that sets up an adapter step, from the choice of its kind through tables and
 * fields to the settings of the target. The pages write to a working copy of the node and pass
 * tables and fields on through the wizard's own lists, so the caller's node changes only when
 * accept() copies the result over. Next validates a page by saving it, and later pages fill
 * themselves from what was saved. The order of pages comes from WizardNext() and WizardBack(),
 * with a page's id being its position in kPages.
 */
#include "ocx/designer/sheets/AdapterWizard.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Table.h"
#include "foundation/records/BPException.h"
#include "ocx/designer/core/DesignerIds.h"
#include "ocx/designer/core/SheetRules.h"
#include "ocx/designer/sheets/AdapterSheets.h"
#include "ui/LoadConnection.h"

namespace daskin {

using namespace tessaron::client;
using namespace wizard;

namespace {
// Texts: the Parts' header titles and subtitles, and our labels.
constexpr int kViewBase = 10000;  // item data of a view: 10000 + its index

// Base of the pages, giving them the working copy, the module's texts and ready-wired line edits.
// Since validatePage() is Save(), a false from Save() keeps the user on the page.
class WizardPage : public CQPropertyPageEx {
public:
    WizardPage(CWizardAD* wizard, UINT templateId, UINT title, UINT subtitle)
        : CQPropertyPageEx(templateId, 0, title, subtitle, wizard->Context().module),
          m_wizard(wizard) {}
    // Writes the page's settings into the working copy (Next and Finish).
    virtual bool Save() { return true; }
    bool validatePage() override { return Save(); }

protected:
    QStringList Labels(UINT id) const { return LabelList(id, m_wizard->Context().module); }
    CString Text(UINT id) const { return LoadLocalizedString(id, m_wizard->Context().module); }
    CNode& Node() const { return m_wizard->Copy().m_node; }
    // Adds a line edit as a form row, named after its id so that it can be found again. A
    // maxLength of 0 leaves Qt's own limit in place. Each change of text makes the wizard ask
    // isComplete() again, which enables or disables its buttons.
    QLineEdit* Edit(QFormLayout* form, UINT id, const QString& label, int maxLength = 0,
                    bool password = false) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(ControlName(id));
        if (maxLength > 0) edit->setMaxLength(maxLength);
        if (password) edit->setEchoMode(QLineEdit::Password);
        form->addRow(label, edit);
        connect(edit, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
        return edit;
    }

    CWizardAD* m_wizard;
};

// The first text is the heading and each further one a wrapped line. With no texts loaded,
// value(0) gives an empty heading and the loop adds nothing.
class IntroPage : public WizardPage {
public:
    explicit IntroPage(CWizardAD* w) : WizardPage(w, kIntro, 0, 0) {
        const QStringList texts = Labels(text::kIntroTexts);
        auto* layout = new QVBoxLayout(this);
        auto* title = new QLabel(texts.value(0), this);
        title->setObjectName(ControlName(249));
        QFont font = title->font();
        font.setPixelSize(20);
        font.setBold(true);
        title->setFont(font);
        layout->addWidget(title);
        for (int i = 1; i < texts.size(); ++i) {
            auto* line = new QLabel(texts[i], this);
            line->setWordWrap(true);
            layout->addWidget(line);
        }
        layout->addStretch();
    }
};

// Asks for the step's name and the adapter's kind. The label list is read by position: 0 and 1
// label the rows, and 2 to 5 are the four kinds in the order of their numbers 1 to 4.
class TypePage : public WizardPage {
public:
    explicit TypePage(CWizardAD* w) : WizardPage(w, kType, text::kTypeTitle, text::kTypeSubtitle) {
        const QStringList labels = Labels(text::kAdapterTypeLabels);
        auto* form = new QFormLayout(this);
        m_name = Edit(form, 243, labels.value(0), 30);
        m_kind = new QComboBox(this);
        m_kind->setObjectName(ControlName(301));
        for (int i = 2; i < 6; ++i) m_kind->addItem(labels.value(i));
        form->addRow(labels.value(1), m_kind);
        connect(m_kind, &QComboBox::currentIndexChanged, this, &QWizardPage::completeChanged);
        m_name->setText(ToQString(Node().NODE_NodeName));
        const int kind = Node().GetADType();
        // A stored kind of 1 to 4 selects entry 0 to 3. Any other value, such as the -1 of a new
        // step, selects nothing, so the page stays incomplete until the user picks one.
        m_kind->setCurrentIndex(kind >= 1 && kind <= 4 ? kind - 1 : -1);
    }
    // Index 2 gives kind 3, and index -1, nothing chosen, gives 0. CWizardAD::Kind() calls this
    // while the page is open, before Save() has stored the choice.
    int ChosenKind() const { return m_kind->currentIndex() + 1; }
    bool isComplete() const override {
        return !m_name->text().isEmpty() && m_kind->currentIndex() >= 0;
    }
    bool Save() override {
        Node().NODE_NodeName = FromQString(m_name->text());
        Node().SetADType(static_cast<unsigned>(ChosenKind()));
        return true;
    }

private:
    QLineEdit* m_name;
    QComboBox* m_kind;
};

// Moves tables and views between two source lists and the selected list. Moving deletes the entry
// and makes a new one with the same number, which holds its kind and its index into m_all, so
// Save() can find the table again.
class TablesPage : public WizardPage {
public:
    explicit TablesPage(CWizardAD* w)
        : WizardPage(w, kTables, text::kTablesTitle, text::kTablesSubtitle) {
        const QStringList labels =
            Labels(text::kTablesLabels);  // >>, <<, the selected list's label
        auto* layout = new QHBoxLayout(this);
        m_tabs = new QTabWidget(this);
        m_tabs->setObjectName(ControlName(250));
        m_lists[0] = new QListWidget(this);
        m_lists[0]->setObjectName(ControlName(256));
        m_lists[1] = new QListWidget(this);
        m_lists[1]->setObjectName(ControlName(257));
        m_tabs->addTab(m_lists[0], ToQString(Text(text::kTablesTab)));
        m_tabs->addTab(m_lists[1], ToQString(Text(text::kViewsTab)));
        auto* buttons = new QVBoxLayout;
        m_add = new QPushButton(labels.value(0), this);
        m_add->setObjectName(ControlName(1125));
        m_remove = new QPushButton(labels.value(1), this);
        m_remove->setObjectName(ControlName(1126));
        buttons->addStretch();
        buttons->addWidget(m_add);
        buttons->addWidget(m_remove);
        buttons->addStretch();
        auto* right = new QVBoxLayout;
        right->addWidget(new QLabel(labels.value(2), this));
        m_selected = new QListWidget(this);
        m_selected->setObjectName(ControlName(252));
        right->addWidget(m_selected);
        layout->addWidget(m_tabs, 1);
        layout->addLayout(buttons);
        layout->addLayout(right, 1);
        for (QListWidget* list : {m_lists[0], m_lists[1], m_selected}) {
            list->setSelectionMode(QAbstractItemView::ExtendedSelection);
            connect(list, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
        }
        // The source lists are sorted, so an entry moved back finds its place by name. The
        // selected list is not: it keeps the order of adding, and Save() passes the tables on in
        // that order.
        for (QListWidget* list : m_lists) {
            list->setSortingEnabled(true);
            connect(list, &QListWidget::itemDoubleClicked, this, [this, list] { MoveIn(list); });
        }
        connect(m_add, &QPushButton::clicked, this,
                [this] { MoveIn(m_lists[m_tabs->currentIndex() == 1 ? 1 : 0]); });
        connect(m_remove, &QPushButton::clicked, this, [this] { MoveOut(); });
        connect(m_tabs, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });
    }
    void initializePage() override {
        // The lists keep their entries between visits, so a second filling would add the same
        // names again. Closing() holds while the destructor takes the pages out, when no
        // connection should be opened.
        if (m_loaded || m_wizard->Closing()) return;
        // Set before connecting, so a failed read is reported once and not repeated on each visit.
        m_loaded = true;
        try {
            CLoadConnection connection = Connect(m_wizard->Context());
            m_all[0].Open(*connection);
            m_all[1].OpenViews(*connection);
        } catch (const CBPException& e) {
            e.ReportError();
        }
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < m_all[k].GetSize(); ++i)
                if (m_wizard->m_tables.Find(m_all[k][i].Name) < 0) Add(m_lists[k], k, i);
        // Tables the wizard already holds go straight to the selected list, in their stored order.
        // Tables are searched before views and the break stops at the first hit, so a name found
        // in both is added once; a name found in neither is left out.
        for (const CTable& kept : m_wizard->m_tables) {
            for (int k = 0; k < 2; ++k) {
                const int i = m_all[k].Find(kept.Name);
                if (i >= 0) {
                    Add(m_selected, k, i);
                    break;
                }
            }
        }
        UpdateButtons();
    }
    bool isComplete() const override { return m_selected->count() > 0; }
    // Works on a local list and replaces the wizard's tables only after the columns of each have
    // been read. If connecting or reading throws, the error is reported, the earlier tables stay
    // and false holds the user on this page.
    bool Save() override {
        CTables kept;
        for (int row = 0; row < m_selected->count(); ++row) {
            const int value = m_selected->item(row)->data(Qt::UserRole).toInt();
            kept.Add(m_all[value >= kViewBase ? 1 : 0][value % kViewBase]);
        }
        try {
            CLoadConnection connection = Connect(m_wizard->Context());
            for (CTable& table : kept) table.GetColumns(*connection, &table.m_Columns);
        } catch (const CBPException& e) {
            e.ReportError();
            return false;
        }
        m_wizard->m_tables = kept;
        return true;
    }

private:
    // The item data packs kind and index into one number: view 3 becomes 1 * 10000 + 3 = 10003,
    // and reading it back gives 10003 >= 10000, a view, and 10003 % 10000 = 3. An index must
    // therefore stay below 10000. The selection is set after addItem() because an item outside a
    // list cannot be selected.
    void Add(QListWidget* list, int kind, int index, bool select = false) {
        auto* item = new QListWidgetItem(ToQString(m_all[kind][index].Name));
        item->setData(Qt::UserRole, kind * kViewBase + index);
        list->addItem(item);
        item->setSelected(select);
    }
    // The selected entries in list order (selectedItems() gives the order of selecting).
    static QList<QListWidgetItem*> SelectedInOrder(const QListWidget* list) {
        QList<QListWidgetItem*> items;
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->isSelected()) items.append(list->item(row));
        return items;
    }
    // The items are gathered first, since each delete takes one out of the list and shifts the
    // rows below it. Clearing the old selection leaves just the moved entries selected, so << can
    // take exactly these back.
    void MoveIn(QListWidget* from) {
        const QList<QListWidgetItem*> items = SelectedInOrder(from);
        m_selected->clearSelection();
        for (QListWidgetItem* item : items) {
            const int value = item->data(Qt::UserRole).toInt();
            delete item;
            Add(m_selected, value >= kViewBase ? 1 : 0, value % kViewBase, true);
        }
        UpdateButtons();
        emit completeChanged();
    }
    void MoveOut() {
        // Stays -1 when nothing was selected, which leaves the tab as it is. Otherwise the tab of
        // the last moved entry is shown: after 4 and then 10002 that is the views tab.
        int last = -1;
        for (QListWidgetItem* item : SelectedInOrder(m_selected)) {
            last = item->data(Qt::UserRole).toInt();
            delete item;
            const int kind = last >= kViewBase ? 1 : 0;
            Add(m_lists[kind], kind, last % kViewBase, true);
        }
        if (last >= 0) m_tabs->setCurrentIndex(last >= kViewBase ? 1 : 0);
        UpdateButtons();
        emit completeChanged();
    }
    void UpdateButtons() {
        // Looks at the list on the visible tab, so a selection on the hidden one does not enable
        // >>. This is why a change of tab calls this method too.
        m_add->setEnabled(!m_lists[m_tabs->currentIndex() == 1 ? 1 : 0]->selectedItems().isEmpty());
        m_remove->setEnabled(!m_selected->selectedItems().isEmpty());
    }

    CTables m_all[2];  // tables, views
    QTabWidget* m_tabs;
    QListWidget* m_lists[2];
    QListWidget* m_selected;
    QPushButton* m_add;
    QPushButton* m_remove;
    bool m_loaded = false;
};

// Shows the chosen tables with their columns as a tree and collects the picked columns in an
// ordered list. The list survives leaving the page either way, because Next and Back both save it
// and initializePage() reads it back.
class FieldsPage : public WizardPage {
public:
    explicit FieldsPage(CWizardAD* w)
        : WizardPage(w, kFields, text::kFieldsTitle, text::kFieldsSubtitle) {
        const QStringList labels =
            Labels(text::kFieldsLabels);  // all items, chosen, >>, <<, up, down
        auto* layout = new QGridLayout(this);
        layout->addWidget(new QLabel(labels.value(0), this), 0, 0);
        layout->addWidget(new QLabel(labels.value(1), this), 0, 2);
        m_tree = new QTreeWidget(this);
        m_tree->setObjectName(ControlName(277));
        m_tree->setHeaderHidden(true);
        m_chosen = new QListWidget(this);
        m_chosen->setObjectName(ControlName(278));
        // Its horizontal extent is the widest entry's width: a list view in list mode sizes its
        // contents to the widest entry after every change, and shows the scroll bar as needed.
        auto* buttons = new QVBoxLayout;
        // The buttons stand in the order add, remove, up, down. Their labels begin at position 2
        // of the text list, hence i + 2 below.
        const UINT ids[] = {1125, 1126, 237, 238};
        for (int i = 0; i < 4; ++i) {
            m_buttons[i] = new QPushButton(labels.value(i + 2), this);
            m_buttons[i]->setObjectName(ControlName(ids[i]));
            buttons->addWidget(m_buttons[i]);
        }
        buttons->addStretch();
        layout->addWidget(m_tree, 1, 0);
        layout->addLayout(buttons, 1, 1);
        layout->addWidget(m_chosen, 1, 2);
        connect(m_buttons[0], &QPushButton::clicked, this, [this] { AddCurrent(); });
        connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { AddCurrent(); });
        connect(m_buttons[1], &QPushButton::clicked, this, [this] {
            // Deleting the item also takes it out of the list. With no current item this deletes a
            // null pointer, which does nothing.
            delete m_chosen->currentItem();
            Changed();
        });
        connect(m_buttons[2], &QPushButton::clicked, this, [this] { Move(-1); });
        connect(m_buttons[3], &QPushButton::clicked, this, [this] { Move(1); });
        connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
        connect(m_chosen, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    }
    void initializePage() override {
        if (m_wizard->Closing()) return;
        // The tables may have changed on an earlier page, so the tree is built anew. Its items
        // belong to the tree or to their table's item, and clear() frees them all.
        m_tree->clear();
        for (const CTable& table : m_wizard->m_tables) {
            auto* top = new QTreeWidgetItem(m_tree, {ToQString(table.Name)});
            for (const CColumn& column : table.m_Columns)
                new QTreeWidgetItem(top, {ToQString(column.GetName())});
            top->setExpanded(true);
        }
        m_chosen->clear();
        for (const CColumn& field : m_wizard->m_fields)
            m_chosen->addItem(ToQString(field.GetFullName()));
        UpdateButtons();
    }
    bool isComplete() const override { return m_chosen->count() > 0; }
    // The fields are rebuilt from the texts in the list, so the name shown is itself the data that
    // is passed on, in the order the user gave it.
    bool Save() override {
        m_wizard->m_fields.RemoveAll();
        for (int row = 0; row < m_chosen->count(); ++row)
            m_wizard->m_fields.Add(CColumn(FromQString(m_chosen->item(row)->text())));
        return true;
    }
    void cleanupPage() override {  // Back keeps the chosen fields too
        // Removing the page in the wizard's destructor can also lead here, and then there is
        // nothing to keep.
        if (!m_wizard->Closing()) Save();
    }

private:
    // A table's own line has no parent and cannot be added. A column is joined to its table's
    // name, Orders and Amount giving "Orders.Amount". Picking the same column again adds a second
    // entry.
    void AddCurrent() {
        QTreeWidgetItem* item = m_tree->currentItem();
        if (item == nullptr || item->parent() == nullptr) return;
        m_chosen->addItem(item->parent()->text(0) + QLatin1Char('.') + item->text(0));
        m_chosen->setCurrentRow(m_chosen->count() - 1);
        Changed();
    }
    // The new row is checked before the item is taken out, so a move past either end changes
    // nothing: with 3 entries, row 2 and step 1 give 3, which is refused. Taking the item out can
    // change the current row, so it is set again and repeated clicks follow the same entry.
    void Move(int step) {
        const int row = m_chosen->currentRow();
        const int to = row + step;
        if (row < 0 || to < 0 || to >= m_chosen->count()) return;
        QListWidgetItem* item = m_chosen->takeItem(row);
        m_chosen->insertItem(to, item);
        m_chosen->setCurrentRow(to);
        Changed();
    }
    void Changed() {
        UpdateButtons();
        emit completeChanged();
    }
    // Up needs a row above and down a row below. With a single entry, 0 > 0 and 0 + 1 < 1 are both
    // false, so neither is enabled, while remove is.
    void UpdateButtons() {
        QTreeWidgetItem* item = m_tree->currentItem();
        const int row = m_chosen->currentRow();
        m_buttons[0]->setEnabled(item != nullptr && item->parent() != nullptr);
        m_buttons[1]->setEnabled(row >= 0);
        m_buttons[2]->setEnabled(row > 0);
        m_buttons[3]->setEnabled(row >= 0 && row + 1 < m_chosen->count());
    }

    QTreeWidget* m_tree;
    QListWidget* m_chosen;
    QPushButton* m_buttons[4];
};

class XmlPage : public WizardPage {
public:
    explicit XmlPage(CWizardAD* w) : WizardPage(w, kXml, text::kXmlTitle, text::kXmlSubtitle) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(ToQString(Text(text::kXmlLabel)), this));
        m_edit = new QPlainTextEdit(this);
        m_edit->setObjectName(ControlName(1248));
        layout->addWidget(m_edit);
        connect(m_edit, &QPlainTextEdit::textChanged, this, &QWizardPage::completeChanged);
    }
    // Builds the text anew on each arrival by Next, so it matches the fields now chosen. Text
    // edited before going Back is replaced.
    void initializePage() override {
        if (m_wizard->Closing()) return;
        m_edit->setPlainText(ToQString(BuildXmlTemplate(m_wizard->m_fields)));
    }
    bool isComplete() const override { return !m_edit->toPlainText().isEmpty(); }
    bool Save() override {
        Node().SetXMLADXMLBody(FromQString(m_edit->toPlainText()));
        return true;
    }

private:
    QPlainTextEdit* m_edit;
};

// The XML and File targets: FTP server, user, password, test, folder and "...", and for XML the
// file name.
class FtpTargetPage : public WizardPage {
public:
    // The xml flag picks the labels, adds the file name row and decides whether Save() writes the
    // XML or the File settings, so it has to fit the templateId passed with it.
    FtpTargetPage(CWizardAD* w, UINT templateId, UINT title, UINT subtitle, bool xml)
        : WizardPage(w, templateId, title, subtitle), m_xml(xml) {
        auto* form = new QFormLayout(this);
        m_server = new QComboBox(this);
        m_server->setObjectName(ControlName(ids::kFtpServer));
        m_server->setEditable(true);
        form->addRow(ToQString(Text(xml ? text::kXmlServer : text::kFileServer)), m_server);
        connect(m_server, &QComboBox::editTextChanged, this, &QWizardPage::completeChanged);
        m_user = Edit(form, ids::kFtpUser, ToQString(Text(text::kFtpUser)));
        m_password = Edit(form, ids::kFtpPassword, ToQString(Text(text::kFtpPassword)), 0, true);
        auto* test = new QPushButton(ToQString(Text(text::kConnectionTest)), this);
        test->setObjectName(ControlName(ids::kFtpTest));
        form->addRow(QString(), test);
        auto* folderRow = new QHBoxLayout;
        // Made without Edit() because it shares its row with the browse button. The folder may
        // stay empty and plays no part in isComplete(), so it needs no link to completeChanged.
        m_folder = new QLineEdit(this);
        m_folder->setObjectName(ControlName(ids::kXmlFolder));
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        browse->setObjectName(ControlName(ids::kBrowse));
        browse->setMaximumWidth(32);
        folderRow->addWidget(m_folder, 1);
        folderRow->addWidget(browse);
        form->addRow(ToQString(Text(xml ? text::kXmlFolder : text::kFileFolder)), folderRow);
        if (xml) {
            m_file = Edit(form, ids::kXmlFile, ToQString(Text(text::kXmlFile)));
            m_file->setText(QStringLiteral("Form_<%=sysTaskID%>.xml"));
        }
        // Testing and browsing use the texts as they stand in the controls, because the working
        // copy gets them only in Save(). If browsing returns false, the folder already typed is
        // kept.
        connect(test, &QPushButton::clicked, this, [this] {
            ShowFtpTest(this, FromQString(m_server->currentText()), FromQString(m_user->text()),
                        FromQString(m_password->text()), m_wizard->Context().module);
        });
        connect(browse, &QPushButton::clicked, this, [this] {
            CString folder;
            if (BrowseFtpFolder(this, FromQString(m_server->currentText()),
                                FromQString(m_user->text()), FromQString(m_password->text()),
                                m_wizard->Context().module, folder))
                m_folder->setText(ToQString(folder));
        });
    }
    bool isComplete() const override {
        // The file name edit exists only for the XML target and is null otherwise, so m_xml has to
        // be tested before it is used.
        return !m_server->currentText().isEmpty() && (!m_xml || !m_file->text().isEmpty());
    }
    bool Save() override {
        const CString server = FromQString(m_server->currentText());
        const CString user = FromQString(m_user->text());
        const CString password = FromQString(m_password->text());
        if (m_xml) {
            Node().SetXMLADFTPConnection(server, user, password);
            Node().SetXMLADTagDir(FromQString(m_folder->text()));
            Node().SetXMLADTagFileName(FromQString(m_file->text()));
        } else {
            Node().SetFileADFTPConnection(server, user, password);
            Node().SetFileADTagDir(FromQString(m_folder->text()));
        }
        return true;
    }

private:
    bool m_xml;
    QComboBox* m_server;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_folder;
    QLineEdit* m_file = nullptr;
};

class WebTagPage : public WizardPage {
public:
    explicit WebTagPage(CWizardAD* w)
        : WizardPage(w, kWebTag, text::kWebTagTitle, text::kWebTagSubtitle) {
        auto* form = new QFormLayout(this);
        // The edit takes at most 100 characters; beyond that, the page only asks that the URL is
        // not empty.
        m_url = Edit(form, ids::kUrl, ToQString(Text(text::kUrl)), 100);
    }
    bool isComplete() const override { return !m_url->text().isEmpty(); }
    bool Save() override {
        Node().SetWebADURL(FromQString(m_url->text()));
        return true;
    }

private:
    QLineEdit* m_url;
};

// The Web and DB maps: one row per chosen field, rebuilt on every arrival.
class MapPage : public WizardPage {
public:
    // The web flag picks the headings here and the Web or DB form of the map when rows are built
    // and stored. It has to fit the templateId passed with it.
    MapPage(CWizardAD* w, UINT templateId, UINT title, UINT subtitle, bool web)
        : WizardPage(w, templateId, title, subtitle), m_web(web) {
        auto* layout = new QVBoxLayout(this);
        m_table = new QTableWidget(0, 2, this);
        m_table->setObjectName(ControlName(ids::kMapList));
        const QStringList dbLabels = Labels(text::kDbMapLabels);
        m_table->setHorizontalHeaderLabels(
            web ? QStringList{ToQString(Text(text::kFormData)), ToQString(Text(text::kWebPageData))}
                : dbLabels);
        m_table->horizontalHeader()->setStretchLastSection(true);
        m_table->verticalHeader()->hide();
        layout->addWidget(m_table);
        connect(m_table, &QTableWidget::itemChanged, this, &QWizardPage::completeChanged);
    }
    void initializePage() override {
        if (m_wizard->Closing()) return;
        // Filling the table would emit itemChanged for cell after cell and have half-filled rows
        // checked each time. The signals are held back and completeChanged is sent once at the
        // end.
        const QSignalBlocker block(m_table);
        ShowMapRows(m_table, MapRowsFromFields(m_wizard->m_fields, m_web));
        emit completeChanged();
    }
    bool isComplete() const override { return !AnyMapValueEmpty(ReadMapRows(m_table)); }
    bool Save() override {
        StoreMapRows(Node(), m_web, ReadMapRows(m_table));
        return true;
    }

private:
    bool m_web;
    QTableWidget* m_table;
};

class DsnPage : public WizardPage {
public:
    explicit DsnPage(CWizardAD* w) : WizardPage(w, kDbDsn, text::kDsnTitle, text::kDsnSubtitle) {
        auto* form = new QFormLayout(this);
        m_dsn = new QComboBox(this);
        m_dsn->setObjectName(ControlName(ids::kDsn));
        m_dsn->setEditable(true);
        form->addRow(ToQString(Text(text::kDataSource)), m_dsn);
        connect(m_dsn, &QComboBox::editTextChanged, this, &QWizardPage::completeChanged);
        m_user = Edit(form, ids::kDbUser, ToQString(Text(text::kUserName)));
        m_password = Edit(form, ids::kDbPassword, ToQString(Text(text::kPassword)), 0, true);
    }
    void initializePage() override {
        // The names are read on the first arrival only. A second run would add them again and
        // clear the source the user had chosen.
        if (m_loaded || m_wizard->Closing()) return;
        m_loaded = true;
        const QSignalBlocker block(m_dsn);
        m_dsn->addItems(DataSourceNames(m_wizard->Context()));
        // Adding entries to an empty combo box makes the first one current. Index -1 undoes this,
        // so the page stays incomplete until the user picks or types a source.
        m_dsn->setCurrentIndex(-1);
    }
    bool isComplete() const override { return !m_dsn->currentText().isEmpty(); }
    bool Save() override {
        Node().SetDBADConnection(FromQString(m_dsn->currentText()), FromQString(m_user->text()),
                                 FromQString(m_password->text()));
        return true;
    }

private:
    QComboBox* m_dsn;
    QLineEdit* m_user;
    QLineEdit* m_password;
    bool m_loaded = false;
};

}  // namespace

// The working copy has to exist before the pages are made, because the Type page reads its name
// and kind through Node() in its constructor.
CWizardAD::CWizardAD(CFlowNode& node, const SheetContext& context, QWidget* parent)
    : CQPropertySheetEx(0, parent, 0, QPixmap(), QPixmap(), context.module),
      m_node(node),
      m_context(context),
      m_copy(MakeNodeOfType(node)) {
    setWizardStyle(QWizard::ModernStyle);
    // Next and Finish always shown, each enabled as the page allows.
    setOption(QWizard::HaveNextButtonOnLastPage);
    setOption(QWizard::HaveFinishButtonOnEarlyPages);
    // A page's id is its position here, as pages are numbered in the order of adding. PageOf() and
    // nextId() use that number as an index into kPages, and Kind() expects the Type page at 1, so
    // this list and kPages must keep the same order.
    m_pages = {
        new IntroPage(this),
        new TypePage(this),
        new TablesPage(this),
        new FieldsPage(this),
        new XmlPage(this),
        new FtpTargetPage(this, kXmlTag, text::kXmlTagTitle, text::kXmlTagSubtitle, true),
        new WebTagPage(this),
        new MapPage(this, kWebFields, text::kWebFieldsTitle, text::kWebFieldsSubtitle, true),
        new DsnPage(this),
        new MapPage(this, kDbFields, text::kDbFieldsTitle, text::kDbFieldsSubtitle, false),
        new FtpTargetPage(this, kFileTag, text::kFileTagTitle, text::kFileTagSubtitle, false)};
    for (QWizardPage* p : m_pages) AddPage(static_cast<CQPropertyPageEx*>(p));
    // Back follows the jump table, not only the pages visited.
    QAbstractButton* back = button(QWizard::BackButton);
    // Takes QWizard's own handler off the button. Left in place, one click would go back twice,
    // once through it and once through GoBack().
    disconnect(back, nullptr, this, nullptr);
    connect(back, &QAbstractButton::clicked, this, &CWizardAD::GoBack);
}

CWizardAD::~CWizardAD() {
    // The pages are ours: out of the wizard while this is still a CWizardAD, then deleted.
    m_closing = true;
    // Removing the current page can make QWizard clean up or initialise others, so m_closing is
    // set first and their guards return early. removePage() does not delete the page, hence the
    // second loop.
    for (int id : pageIds()) removePage(id);
    for (QWizardPage* p : m_pages) delete p;
}

QWizardPage* CWizardAD::PageOf(UINT templateId) const {
    for (std::size_t i = 0; i < std::size(kPages); ++i)
        if (kPages[i] == templateId) return page(static_cast<int>(i));
    return nullptr;
}

// On the Type page the choice is still only in its combo box, since Save() runs when Next is
// pressed, so the page is asked. On other pages the working copy has it.
int CWizardAD::Kind() const {
    if (currentId() == 1) return static_cast<const TypePage*>(page(1))->ChosenKind();
    return static_cast<int>(m_copy->m_node.GetADType());
}

// Returns the position in kPages of the page that follows, or -1, which QWizard takes to mean that
// there is none. QWizard also calls this to set its buttons, so it must change nothing.
int CWizardAD::nextId() const {
    const int current = currentId();
    if (current < 0 || current >= static_cast<int>(std::size(kPages))) return -1;
    // The Type page is never the last one: until a kind is chosen it is incomplete, and the
    // wizard decides whether Next can be pressed as it shows a page.
    const UINT here = kPages[static_cast<std::size_t>(current)];
    const int kind = Kind();
    // With nothing chosen, Kind() gives 0 here and the answer is kTables; with 1 to 4,
    // WizardNext() decides.
    const UINT next = here == kType && (kind < 1 || kind > 4) ? kTables : WizardNext(here, kind);
    for (std::size_t i = 0; i < std::size(kPages); ++i)
        if (kPages[i] == next) return static_cast<int>(i);
    return -1;
}

// Returns to the page WizardBack() names, which may lie several visited pages back. On the first
// page, or before one is shown, it does nothing.
void CWizardAD::GoBack() {
    const int current = currentId();
    if (current <= 0) return;
    const QWizardPage* target = PageOf(WizardBack(kPages[static_cast<std::size_t>(current)]));
    // Stepping with back() keeps QWizard's history right and lets each page left clean up. With
    // pages 0, 1, 2 and 3 visited and 1 as the target, it steps to 2 and then to 1 and stops.
    // Without a target it steps once, and if the target was not visited it ends at the first page.
    do {
        back();
    } while (target != nullptr && currentPage() != target && visitedIds().size() > 1);
}

void CWizardAD::accept() {
    auto* last = dynamic_cast<WizardPage*>(currentPage());
    // The current page is saved here as well, so its entries are in the copy before that is handed
    // over. If the page is incomplete or cannot save, the wizard stays open and the caller's node
    // is unchanged.
    if (last != nullptr && (!last->isComplete() || !last->Save())) return;
    m_node.CopyFrom(*m_copy);
    CQPropertySheetEx::accept();
}

}  // namespace daskin
