/*
 * Builds the window of a form designer: a version list and shape tree, an editor with a design and
 * a source view of one page, table and attribute panes, and the frame that joins them. Choosing a
 * shape goes through the frame to the editor's selector, which is built with the editor, the
 * server store and the user questions. One flag, m_design, says which view holds the current text,
 * and text crosses only on a switch. CheckModified compares that text with the saved one and
 * signals changes to the status line and tree. In the status pane, m_filling mutes signals caused
 * by the pane's own updates.
 */
#include "ocx/formeditor/MainFrame.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "foundation/client/BPConnection.h"
#include "foundation/client/Form.h"
#include "foundation/client/Table.h"
#include "ocx/formeditor/DataTableDialog.h"
#include "ocx/formeditor/DesignView.h"
#include "ocx/formeditor/Dialogs.h"
#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/LumiraCtrl.h"
#include "ocx/formeditor/PaneCaption.h"
#include "ocx/formeditor/SourceView.h"
#include "ocx/formeditor/Splitters.h"
#include "ocx/formeditor/TabStrip.h"
#include "ocx/formeditor/core/DesignPage.h"
#include "ocx/formeditor/core/DesignRules.h"
#include "ocx/formeditor/core/FormControlMarkup.h"
#include "ui/CommandBar.h"
#include "ui/LoadConnection.h"
#include "ui/MenuBar.h"
#include "ui/ToolBars.h"

namespace lumira {

namespace {

// Commands whose enabled state the frame decides. RouteCommands gives each a menu handler and an
// update handler, and UpdateCommandStates pushes the same state to both toolbars. The new data
// table and About commands are routed separately and are not listed.
constexpr UINT kFrameCommands[] = {kCommandUndo,
                                   kCommandRedo,
                                   kCommandEdit,
                                   kCommandSave,
                                   kCommandTable,
                                   kCommandTextarea,
                                   kCommandCheckBox,
                                   kCommandRadio,
                                   kCommandLabel,
                                   kCommandComboBox,
                                   kCommandListBox,
                                   kCommandButton,
                                   kCommandInsertRowAbove,
                                   kCommandDeleteRow,
                                   kCommandInsertRowBelow,
                                   kCommandInsertColumnLeft,
                                   kCommandInsertColumnRight,
                                   kCommandDeleteColumn,
                                   kCommandInsertCellLeft,
                                   kCommandInsertCellRight,
                                   kCommandDeleteCell,
                                   kCommandSerialNumber};

// Plain replacement of the %s marker, not printf formatting, so a percent sign inside a page or
// shape name is not read as a format code.
CString Formatted(UINT id, const CString& insert) {
    CString text = LoadFormString(id);
    text.Replace(CString(u"%s"), insert);
    return text;
}

// The shape tree's items: a changed open page shows a "*" after its name (the name itself is
// what a label edit starts from).
class CShapeItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call fills in the text first, and the star is then added to the painted option
    // only. The item's own text stays untouched, so the mark cannot be mistaken for a rename when
    // itemChanged compares names.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(CQPropFormStatusView::kModifiedRole).toBool())
            option->text += QStringLiteral(" *");
    }
};

}  // namespace

// If the version text were "V%d", category HR, version 3 and shape Main would give "HR-V3/Main".
// FillShapes builds the tree's root label the same way, up to the slash.
CString PageTitle(const CForm& form) {
    CString version = LoadFormString(text::kVersion);
    version.Replace(CString(u"%d"), CString::FromUtf8(std::to_string(form.Version)));
    return form.Cat + u"-" + version + u"/" + form.Shape;
}

// ---- questions -------------------------------------------------------------------------------

SaveChoice CFormQuestions::AskSaveChanges(const CForm& form) {
    // Any answer other than Yes or No counts as cancel, including a box dismissed without a
    // choice.
    switch (ShowMessageBox(Formatted(text::kSaveChanges, PageTitle(form)),
                           MB_YESNOCANCEL | MB_ICONWARNING)) {
        case IDYES:
            return SaveChoice::kYes;
        case IDNO:
            return SaveChoice::kNo;
        default:
            return SaveChoice::kCancel;
    }
}

// Returns true only for an explicit Yes. The names are joined with the separator in front of each
// one but the first: A, B and C become "A, B, C".
bool CFormQuestions::SaveWithoutBlocks(const std::vector<CString>& blocks) {
    CString list;
    for (const CString& block : blocks) list += (list.IsEmpty() ? u"" : u", ") + block;
    return ShowMessageBox(Formatted(text::kBlocksRemoved, list), MB_YESNO | MB_ICONWARNING) ==
           IDYES;
}

void CFormQuestions::Report(const CBPException& error) {
    error.ReportError();
}

// ---- the server's pages ----------------------------------------------------------------------

CString CServerFormStore::Open(const CForm& form) {
    // The folder is deleted with its contents when this function ends, so the page has to be read
    // completely before returning. The stream is declared later and therefore destroyed earlier,
    // which closes the file before its folder is removed.
    const QTemporaryDir folder;
    if (!folder.isValid()) throw CBPException::FromFileError(FromQString(folder.path()), EIO, TRUE);
    CString path;
    {
        // The inner block ends the connection object's life before the file is read. The download
        // runs on a copy because the caller's form is const; whatever it changes in the copy is
        // dropped.
        CLoadConnection connection = Connect();
        CForm copy = form;
        path = copy.Download(*connection, FromQString(folder.path()));
    }
    // Binary mode keeps line endings as they were stored, so the text later compared and saved is
    // not altered by reading it.
    std::ifstream file(path.ToUtf8(), std::ios::binary);
    if (!file) throw CBPException::FromFileError(path, errno, FALSE);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The page ends at the first zero byte: "abc", a zero and "xyz" are cut to the three bytes
    // "abc". The cut comes before the encoding check, so bytes behind the zero cannot make a page
    // fail it.
    const std::size_t end = bytes.find('\0');
    if (end != std::string::npos) bytes.resize(end);
    // A page in another encoding would come back with substitutes over its characters.
    if (!IsValidUtf8(bytes)) throw CBPException(kErrPageNotUtf8, form.GetFileName());
    return CString::FromUtf8(bytes);
}

// Nothing is caught here: a failed connection or save reaches the caller as an exception.
void CServerFormStore::Save(const CForm& form, const CString& text) {
    CLoadConnection connection = Connect();
    tessaron::client::CFormSource source;
    source.Source = text;
    CForm copy = form;
    copy.Save(*connection, source);
}

// ---- editor container ------------------------------------------------------------------------

CQHTMLView::CQHTMLView(CQMainFrame* frame)
    : QWidget(frame),
      m_frame(frame),
      m_designView(new CQDesignView(this)),
      m_sourceView(new CQSourceView(this)),
      m_stack(new QStackedWidget(this)),
      m_tabs(new CQTabStrip(this)),
      m_selector(*this, m_store, m_questions) {
    // The order matters: index 0 is the design view and index 1 the source view, in the stack and
    // in the tab strip alike. SwitchDesignSource uses these numbers directly.
    m_stack->addWidget(m_designView);
    m_stack->addWidget(m_sourceView);
    m_tabs->AddTab(ToQString(LoadFormString(text::kDesign)));
    m_tabs->AddTab(ToQString(LoadFormString(text::kSource)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack, 1);
    layout->addWidget(m_tabs);
    connect(m_tabs, &CQTabStrip::selectionChanged, this, [this](int index) {
        try {
            SwitchDesignSource(index);
        } catch (const CBPException& error) {
            // The editor did not switch: neither does the strip.
            m_tabs->SetCurSel(m_design ? 0 : 1);
            error.ReportError();
        }
    });
    // Both views report here, including changes made by loading text, so the modified state
    // follows edits without polling.
    connect(m_designView, &CQDesignView::pageChanged, this, [this] { CheckModified(); });
    connect(m_sourceView, &QPlainTextEdit::textChanged, this, [this] { CheckModified(); });
}

CQHTMLView::~CQHTMLView() = default;

// Moves the text into the other view first and flips the state only afterwards. If the conversion
// throws, m_design and the stack still describe the old view, and the tab handler in the
// constructor puts the strip back to match.
void CQHTMLView::SwitchDesignSource(int index) {
    const bool design = index == 0;
    // A request for the view already shown ends here, so selecting the current tab again does not
    // convert the text a second time.
    if (design == m_design) return;
    if (design) {
        m_designView->SetDocumentHTML(m_sourceView->GetViewText());
    } else {
        m_sourceView->SetViewText(m_designView->GetDocumentHTML(), FALSE);
    }
    // From here on the new view is the one that counts. CheckModified reads this flag, so it has
    // to run after the assignment or it would judge the view just left.
    m_design = design;
    m_stack->setCurrentIndex(design ? 0 : 1);
    m_tabs->SetCurSel(index);
    CheckModified();
}

// The text has to come from the active view: the hidden one still holds what it had at the last
// switch and may be out of date.
CString CQHTMLView::GetFormSource() {
    return m_design ? m_designView->GetDocumentHTML() : m_sourceView->GetViewText();
}

// Source mode gives an empty list, so the answer depends on which view is active at the time of
// the call.
std::vector<CString> CQHTMLView::RemovedBlocks() {
    // Server script an edit removed is named before the page goes out without it.
    return m_design ? m_designView->MissingBlocks() : std::vector<CString>();
}

// The state comes from comparing texts, not from counting edits: typing a letter and deleting it
// again clears the mark. In the design view an edit still pending counts as a change before
// LastText shows it. With no valid page open the result is unmodified.
void CQHTMLView::CheckModified() {
    bool modified = false;
    if (m_selector.Current().IsValid()) {
        modified = m_design ? m_designView->HasPendingEdit() ||
                                  m_designView->LastText() != m_selector.SavedText()
                            : m_sourceView->GetViewText() != m_selector.SavedText();
    }
    // The signal goes out only when the state flips, so calling this after each keystroke does not
    // refresh the tree and toolbars each time.
    if (modified == m_modified) return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

bool CQHTMLView::CanUndo() const {
    return m_design ? m_designView->CanUndo() : m_sourceView->CanUndo() != FALSE;
}

bool CQHTMLView::CanRedo() const {
    return m_design ? m_designView->CanRedo() : m_sourceView->CanRedo() != FALSE;
}

// The state is checked again because undoing can bring the text back to the saved version. If the
// view throws, the exception passes through to OnCommand, which reports it.
void CQHTMLView::Undo() {
    if (m_design) {
        m_designView->Undo();
    } else {
        m_sourceView->OnEditUndo();
    }
    CheckModified();
}

void CQHTMLView::Redo() {
    if (m_design) {
        m_designView->Redo();
    } else {
        m_sourceView->OnEditRedo();
    }
    CheckModified();
}

// Edits the page's list of bound tables in the active view: the list is split out of the text,
// handed to the callback, and written back if it differs. Errors are reported here, so callers see
// no exception. Without an open page nothing happens.
void CQHTMLView::ChangeTables(const std::function<void(std::vector<CString>&)>& change) {
    if (!m_selector.Current().IsValid()) return;
    // An unchanged list returns the original text itself instead of rebuilding it, so binding a
    // table that is already listed leaves the page exactly as it was and does not mark it
    // modified.
    const auto edit = [&change](const CString& text) {
        std::vector<CString> tables = SplitTableList(BindTablesOf(text));
        const std::vector<CString> before = tables;
        change(tables);
        return tables == before ? text : WithBindTables(text, JoinTableList(tables));
    };
    try {
        // The design view receives the edit as a function and applies it to its own text; the
        // source view is read, edited and replaced here.
        if (m_design) {
            m_designView->EditText(edit);
        } else {
            m_sourceView->ReplaceText(edit(m_sourceView->GetViewText()));
        }
    } catch (const CBPException& error) {
        error.ReportError();
    }
    CheckModified();
}

// Names are compared without regard to case: with "Orders" in the list, binding "orders" adds
// nothing. A new name goes to the end, keeping the existing order.
void CQHTMLView::BindTable(const CString& name) {
    ChangeTables([&name](std::vector<CString>& tables) {
        for (const CString& table : tables) {
            if (table.CompareNoCase(name) == 0) return;
        }
        tables.push_back(name);
    });
}

// Removes each entry that matches without regard to case, so "Orders" and "ORDERS" would both go.
// A name not in the list leaves the text as it is.
void CQHTMLView::UnbindTable(const CString& name) {
    ChangeTables([&name](std::vector<CString>& tables) {
        std::erase_if(tables,
                      [&name](const CString& table) { return table.CompareNoCase(name) == 0; });
    });
}

// Fills the active view only and leaves m_design alone, so a page opens in whichever view was in
// use. The other view receives the text at the next switch.
void CQHTMLView::SetFormSource(const CString& text) {
    if (m_design) {
        m_designView->SetDocumentHTML(text);
    } else {
        m_sourceView->SetViewText(text, TRUE);
    }
}

// ---- form states -----------------------------------------------------------------------------

CQPropFormStatusView::CQPropFormStatusView(CQMainFrame* frame)
    : QWidget(frame),
      m_frame(frame),
      m_versions(new QComboBox(this)),
      m_tree(new QTreeWidget(this)) {
    setWindowTitle(ToQString(LoadFormString(text::kFormStatus)));
    m_tree->setHeaderHidden(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // A view does not take ownership of its delegate, so the tree is made its parent and deletes
    // it.
    m_tree->setItemDelegate(new CShapeItemDelegate(m_tree));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_versions);
    layout->addWidget(m_tree, 1);
    CPaneCaption::Above(this, body, [this] { return FocusWithin({this}); });
    // Another version closes the open page: asked first, and kept when the administrator says so.
    connect(m_versions, &QComboBox::currentIndexChanged, this, [this] {
        // Filling, clearing or resetting the list emits this signal too; only a choice made
        // outside such an update may ask about leaving the page.
        if (m_filling) return;
        if (!m_frame->HtmlView()->Selector().LeavePage()) {
            // Without the flag, putting the old index back would run this handler again and ask
            // the same question twice. m_versionShown is the index FillShapes last worked from.
            m_filling = true;
            m_versions->setCurrentIndex(m_versionShown);
            m_filling = false;
            return;
        }
        FillShapes();
    });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] {
        if (!m_filling) OnSelectShape();
    });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = m_tree->itemAt(at);
        if (item == nullptr) return;
        // The item under the mouse need not be the selected one, so the name is kept for
        // OnDeleteShape. The root stands for the whole version and leaves the name empty.
        m_hitShape = item == Root() ? CString() : FromQString(item->text(0));
        const std::vector<QMenu*> menus =
            FormEditorResources().LoadMenu(kMenuCatalogueBase + menu::kShape, this);
        // The first menu in the resource belongs to the root, the second to a shape. A resource
        // with fewer menus simply shows none.
        const std::size_t which = item == Root() ? 0 : 1;
        if (which >= menus.size()) return;
        if (QAction* chosen = menus[which]->exec(m_tree->viewport()->mapToGlobal(at))) {
            const UINT id = zintab::ActionCommandId(chosen);
            if (id == kCommandNewShape && item == Root()) OnNewShape();
            if (id == kCommandDeleteShape) OnDeleteShape();
            // This only opens the label for editing; the rename itself happens in the itemChanged
            // handler once the edit is finished.
            if (id == kCommandRenameShape) m_tree->editItem(item);
        }
    });
    // An item carries its name twice: the text, which the user can edit, and Qt::UserRole, the
    // last accepted name. If the text reads "Main2" while the role holds "Main", that is a request
    // to rename Main. The signal also fires for changes of other data, hence the comparison.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (m_filling || item == Root()) return;
        const CString typed = FromQString(item->text(0));
        const CString old = FromQString(item->data(0, Qt::UserRole).toString());
        if (typed != old) RenameShape(old, typed);
    });
}

// The tree has one top-level item, the version, and shapes are its children. The result is null
// before the first fill and after Clear, so callers have to check it.
QTreeWidgetItem* CQPropFormStatusView::Root() const {
    return m_tree->topLevelItemCount() > 0 ? m_tree->topLevelItem(0) : nullptr;
}

// Searches by accepted name, not by label, so an item is still found while its label shows a name
// that has not been accepted yet. Case is ignored.
QTreeWidgetItem* CQPropFormStatusView::ShapeItem(const CString& name) const {
    QTreeWidgetItem* root = Root();
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
        if (FromQString(root->child(i)->data(0, Qt::UserRole).toString()).CompareNoCase(name) == 0)
            return root->child(i);
    }
    return nullptr;
}

// Returns the version number stored with the entry, not its position, or -1 when no entry is
// selected. FillShapes takes -1 to mean an empty tree.
LONG CQPropFormStatusView::SelectedVersion() const {
    return m_versions->currentIndex() < 0 ? -1 : m_versions->currentData().toInt();
}

// Returns false, with nothing changed, when the open page belongs to another category and the user
// will not leave it. Loading the open page's own category again does not ask here. Errors while
// reading versions go to the caller.
bool CQPropFormStatusView::SetFormCat(const CString& category) {
    const CForm& open = m_frame->HtmlView()->Selector().Current();
    if (open.IsValid() && open.Cat.CompareNoCase(category) != 0 &&
        !m_frame->HtmlView()->Selector().LeavePage())
        return false;
    m_category = category;
    tessaron::client::CVersions versions;
    {
        CLoadConnection connection = Connect();
        tessaron::client::CFormCat(category).GetVersions(*connection, &versions);
    }
    // Clearing, adding and selecting entries each can emit currentIndexChanged. The flag holds
    // those back, and FillShapes is then called once when the list is complete.
    m_filling = true;
    m_versions->clear();
    for (const auto& v : versions) {
        CString label = LoadFormString(text::kVersion);
        label.Replace(CString(u"%d"), CString::FromUtf8(std::to_string(v.Version)));
        m_versions->addItem(ToQString(label), static_cast<int>(v.Version));
    }
    // Selects the last version listed: of three entries, index 2. An empty list gives -1, which
    // makes FillShapes clear the tree.
    m_versions->setCurrentIndex(m_versions->count() - 1);
    m_filling = false;
    FillShapes();
    return true;
}

// The flag keeps the emptying of list and tree from being taken for a version change or a shape
// selection, which would ask about or open a page.
void CQPropFormStatusView::Clear() {
    m_filling = true;
    m_category.Empty();
    m_hitShape.Empty();
    m_versions->clear();
    m_tree->clear();
    m_versionShown = -1;
    m_filling = false;
}

// Rebuilds the tree for the selected version and opens its first shape. The shapes are read from
// the server before the tree is cleared, so a failed read does not leave it half filled.
void CQPropFormStatusView::FillShapes() {
    m_hitShape = CString();
    m_versionShown = m_versions->currentIndex();
    if (SelectedVersion() == -1) {
        m_filling = true;
        m_tree->clear();
        m_filling = false;
        return;
    }
    tessaron::client::CFormShapes shapes;
    try {
        CLoadConnection connection = Connect();
        tessaron::client::CVersion version(SelectedVersion());
        tessaron::client::CFormCat(m_category).GetShapes(*connection, version, &shapes);
    } catch (const CBPException& error) {
        error.ReportError();
        return;
    }
    m_filling = true;
    m_tree->clear();
    auto* root = new QTreeWidgetItem(m_tree);
    root->setText(0, m_versions->currentText().prepend(ToQString(m_category) + u'-'));
    for (const auto& shape : shapes) {
        auto* item = new QTreeWidgetItem(root);
        item->setText(0, ToQString(shape.Name));
        // The role records the accepted name beside the editable label; the rename handler and
        // ShapeItem both depend on it.
        item->setData(0, Qt::UserRole, ToQString(shape.Name));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    root->setExpanded(true);
    m_filling = false;
    // The flag is already off, so selecting the first shape opens its page. A version without
    // shapes selects nothing, and OnSelectShape then returns at once.
    if (root->childCount() > 0) m_tree->setCurrentItem(root->child(0));
    OnSelectShape();
    CQHTMLView* html = m_frame->HtmlView();
    // The new items start without a mark, so the state of the page that is open now has to be
    // applied again.
    ShowModified(html->Selector().Current().Shape, html->IsShownModified());
}

// Opens the page of the current item. When the frame does not open it, for example because the
// user keeps the page being edited, the selection goes back to the open page's item so that tree
// and editor agree.
void CQPropFormStatusView::OnSelectShape() {
    QTreeWidgetItem* item = m_tree->currentItem();
    if (item == nullptr || item == Root()) return;
    if (m_frame->SelectForm(m_category, SelectedVersion(),
                            FromQString(item->data(0, Qt::UserRole).toString())))
        return;
    // The open page stayed: so does its item.
    const CForm& open = m_frame->HtmlView()->Selector().Current();
    // The open page has an item here only if category and version both match the tree; otherwise
    // there is nothing to go back to.
    QTreeWidgetItem* kept =
        open.Cat.CompareNoCase(m_category) == 0 && open.Version == SelectedVersion()
            ? ShapeItem(open.Shape)
            : nullptr;
    if (kept == nullptr || kept == item) return;
    // Moving the selection back must not count as a new choice, or it would try to open a page
    // once more.
    m_filling = true;
    m_tree->setCurrentItem(kept);
    m_filling = false;
}

// Marks the named shape if modified is true and clears the mark on the others, so at most the open
// page carries a star. The flag is needed because setData emits itemChanged. An item without a
// stored value reads as unmarked and is left alone.
void CQPropFormStatusView::ShowModified(const CString& shape, bool modified) {
    QTreeWidgetItem* root = Root();
    m_filling = true;
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        const bool mark =
            modified &&
            FromQString(item->data(0, Qt::UserRole).toString()).CompareNoCase(shape) == 0;
        if (item->data(0, kModifiedRole).toBool() != mark) item->setData(0, kModifiedRole, mark);
    }
    m_filling = false;
}

BOOL CQPropFormStatusView::HasShape(const CString& name) const {
    return ShapeItem(name) != nullptr ? TRUE : FALSE;
}

std::vector<CString> CQPropFormStatusView::Shapes() const {
    std::vector<CString> out;
    QTreeWidgetItem* root = Root();
    for (int i = 0; root != nullptr && i < root->childCount(); ++i)
        out.push_back(FromQString(root->child(i)->data(0, Qt::UserRole).toString()));
    return out;
}

// Sets the shape OnDeleteShape will act on, as a right-click in the tree does.
void CQPropFormStatusView::SetHitShape(const CString& name) {
    m_hitShape = name;
}

void CQPropFormStatusView::OnNewShape() {
    CNewShapeDialog dialog(this);
    if (dialog.DoModal() != IDOK) return;
    NewShape(dialog.GetShapeName());
}

void CQPropFormStatusView::NewShape(const CString& name) {
    // The server copies its form model over a page of the same name: a listed name is refused
    // before anything is sent.
    const ShapeNameProblem problem = CheckShapeName(name, Shapes());
    if (problem == ShapeNameProblem::kListed) {
        ShowMessageBox(Formatted(text::kShapeListed, name), MB_OK | MB_ICONWARNING);
        return;
    }
    // Only a name already listed gets a message here; other problems, or a tree without a root,
    // end the call silently.
    if (problem != ShapeNameProblem::kNone || Root() == nullptr) return;
    try {
        CLoadConnection connection = Connect();
        tessaron::client::CFormCat category(m_category);
        tessaron::client::CVersion version(SelectedVersion());
        tessaron::client::CFormShape shape(name);
        CForm form;
        // The page has to be both created and opened on the server before the tree gets an item
        // for it; a failure in either step is reported and leaves the tree unchanged.
        form.New(*connection, category, version, shape);
        tessaron::client::CFormSource source;
        form.Open(*connection, source);
    } catch (const CBPException& error) {
        error.ReportError();
        return;
    }
    auto* item = new QTreeWidgetItem(Root());
    m_filling = true;
    item->setText(0, ToQString(name));
    item->setData(0, Qt::UserRole, ToQString(name));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_filling = false;
    // The page that was open is saved before the new one opens, as New Shape has always done;
    // a save declined or failed keeps it open.
    if (m_frame->IsModified() && !m_frame->SaveForm()) return;
    // Selected with the flag off, so that the signal opens the new page. If the save before it did
    // not succeed, the new item stays in the tree unselected.
    m_tree->setCurrentItem(item);
}

// Works on the shape kept in m_hitShape, not on the selected one. A name without an item in the
// tree ends the call before any question is asked.
void CQPropFormStatusView::OnDeleteShape() {
    QTreeWidgetItem* item = ShapeItem(m_hitShape);
    if (item == nullptr) return;
    if (ShowMessageBox(Formatted(text::kDeleteShape, m_hitShape), MB_OKCANCEL | MB_ICONQUESTION) !=
        IDOK)
        return;
    // Category, version and shape together identify the page on the server. The item is removed
    // only after the server has deleted it.
    CForm form;
    form.Cat = m_category;
    form.Version = SelectedVersion();
    form.Shape = m_hitShape;
    try {
        CLoadConnection connection = Connect();
        form.Delete(*connection);
    } catch (const CBPException& error) {
        error.ReportError();
        return;
    }
    // The deleted page is forgotten before the tree moves its selection: never saved back.
    m_frame->HtmlView()->Selector().ShapeDeleted(m_category, SelectedVersion(), m_hitShape);
    // If this was the current item, the tree moves its selection to another one, and OnSelectShape
    // then opens that page because m_filling is off.
    delete item;
    m_hitShape = CString();
    // The open page was the last one: nothing of it stays on the screen.
    if (!m_frame->HtmlView()->Selector().Current().IsValid()) m_frame->ClosePage();
}

// Called with the new label already showing but the accepted name still in the role, which is why
// the item is found by its old name. On refusal or failure the label goes back.
void CQPropFormStatusView::RenameShape(const CString& oldName, const CString& newName) {
    QTreeWidgetItem* item = ShapeItem(oldName);
    if (item == nullptr || newName == oldName) return;
    // Writing the label emits itemChanged; the flag keeps that from starting another rename.
    const auto restore = [this, item, &oldName] {
        m_filling = true;
        item->setText(0, ToQString(oldName));
        m_filling = false;
    };
    // The limit is inclusive: a name of exactly kShapeNameLimit characters passes, one more is
    // refused. Both cases are caught before the server is contacted.
    if (newName.IsEmpty() || newName.GetLength() > kShapeNameLimit) {
        restore();
        zintab::GetPrompter().MessageBox(
            this, LoadFormString(newName.IsEmpty() ? text::kShapeEmpty : text::kShapeTooLong),
            LoadFormString(text::kRename), MB_OK | MB_ICONERROR);
        // The label is edited again, from the old name, once the refused edit has closed.
        QTimer::singleShot(0, this, [this, oldName] {
            // The old name is captured by value because the caller's string is gone when the timer
            // fires, and the item is looked up again because it may have been removed meanwhile.
            if (QTreeWidgetItem* again = ShapeItem(oldName)) m_tree->editItem(again);
        });
        return;
    }
    CForm form;
    form.Cat = m_category;
    form.Version = SelectedVersion();
    form.Shape = oldName;
    try {
        CLoadConnection connection = Connect();
        form.RenameShape(*connection, newName);
    } catch (const CBPException& error) {
        restore();
        error.ReportError();
        return;
    }
    // Label and role have to change together. With the role left at the old name, the next change
    // of this item would look like a rename again.
    m_filling = true;
    item->setText(0, ToQString(newName));
    item->setData(0, Qt::UserRole, ToQString(newName));
    m_filling = false;
    // The selector is told as well, so that it does not go on using the old name for the open
    // page.
    m_frame->HtmlView()->Selector().ShapeRenamed(m_category, SelectedVersion(), oldName, newName);
}

// ---- attribute pane --------------------------------------------------------------------------

CAttributeListBox::CAttributeListBox(CQMainFrame* frame) : CQPropListBox(frame), m_frame(frame) {}

// The base class handles the change first and the item is read afterwards, so the design view gets
// the item as the base left it, with the new value beside it. A row without an item is ignored.
void CAttributeListBox::OnPropertyChange(int row, const CString& value) {
    CQPropListBox::OnPropertyChange(row, value);
    const CPropertyItem* item = GetItem(row);
    if (item == nullptr) return;
    m_frame->HtmlView()->DesignView()->ApplyElementProperty(
        PropertyItem{item->m_strName, item->m_strValue, item->m_nType, item->m_strList}, value);
}

// Binding properties take their choices from the frame; others use the base class's list. Any name
// starting with "select" counts as binding, so "selectValueColumn" does, and BindingChoices
// returns an empty list for a select name it does not handle.
void CAttributeListBox::GetListContent(CPropertyItem* item, CStringArray* choices) {
    const CString& name = item->m_strName;
    const bool binding =
        name.CompareNoCase(u"formDataSrc") == 0 || name.CompareNoCase(u"formDataTag") == 0 ||
        name.CompareNoCase(u"formBindTable") == 0 || name.Left(6).CompareNoCase(u"select") == 0;
    if (!binding) {
        CQPropListBox::GetListContent(item, choices);
        return;
    }
    // The value of selectBindTable is passed along because the column properties can only offer
    // columns of the table chosen there.
    for (const CString& choice : m_frame->BindingChoices(name, GetPropValue(u"selectBindTable")))
        choices->Add(choice);
}

// ---- frame -----------------------------------------------------------------------------------

CQMainFrame::CQMainFrame(QWidget* parent)
    : QMainWindow(parent),
      m_menuBar(new CQMenuBar(this)),
      m_commandBar(new CQCommandBar(this)),
      m_palette(new CFlatToolBar(this)),
      m_htmlView(nullptr),
      m_statusView(nullptr),
      m_bindView(nullptr),
      m_attributes(nullptr),
      m_attributePane(nullptr),
      m_tableDef(nullptr) {
    // A QMainWindow is a separate window by default; this flag makes it an ordinary child that
    // sits inside its parent.
    setWindowFlags(Qt::Widget);
    const zintab::CModuleResources* module = &FormEditorResources();
    m_menuBar->LoadMenuW(kMenuCatalogueBase + menu::kMain, module);
    setMenuBar(m_menuBar);
    m_commandBar->LoadToolBar(kToolBarCatalogueBase + toolbar::kCommandBar, module);
    m_commandBar->SetToolTips(module);
    m_commandBar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, m_commandBar);
    m_palette->LoadToolBar(kToolBarCatalogueBase + toolbar::kPalette, module);
    m_palette->setMovable(false);
    m_palette->setOrientation(Qt::Vertical);
    addToolBar(Qt::LeftToolBarArea, m_palette);
    // The order is fixed: RouteCommands and FollowTheViews connect to the panes, and
    // UpdateCommandStates asks the editor and the bound-table pane, so none of them can run before
    // the panes exist.
    CreatePanes();
    RouteCommands();
    FollowTheViews();
    UpdateCommandStates();
}

void CQMainFrame::CreatePanes() {
    // The panes need the frame's pointer; the status pane before the editor.
    m_statusView = new CQPropFormStatusView(this);
    m_htmlView = new CQHTMLView(this);
    m_attributePane = new QWidget(this);
    m_attributePane->setWindowTitle(ToQString(LoadFormString(text::kProperties)));
    m_attributes = new CAttributeListBox(this);
    CPaneCaption::Above(m_attributePane, m_attributes,
                        [this] { return FocusWithin({m_attributePane}); });
    // Created before the bound-table pane, which takes this list in its constructor.
    m_tableDef = new CTableDefListCtrl(this);
    m_bindView = new CQPropTableBindView(m_catalogue, m_tableDef, this);
    // The last row of each splitter grows with the frame; the right column keeps its width.
    QSplitter* tables = MakeRowSplitter({{m_bindView, 80}, {m_tableDef, 100}}, 1, this);
    QSplitter* right =
        MakeRowSplitter({{m_statusView, 150}, {tables, 180}, {m_attributePane, 100}}, 7, this);
    tables->setMinimumHeight(10);
    m_mainSplitter = new CQMainSplitter(this);
    m_mainSplitter->SetColumns(m_htmlView, right);
    setCentralWidget(m_mainSplitter);
}

void CQMainFrame::RouteCommands() {
    // The cast gives both entries the same pointer type, which the braced list needs. Both
    // toolbars lead to OnCommand, as the menus and keys do, so a command behaves the same wherever
    // it comes from.
    for (CFlatToolBar* bar : {static_cast<CFlatToolBar*>(m_commandBar), m_palette})
        connect(bar, &CFlatToolBar::command, this, [this](UINT id) { OnCommand(id); });
    connect(m_menuBar, &CQMenuBar::command, this, [this](UINT id) { OnCommand(id); });
    for (UINT id : kFrameCommands) {
        m_menuBar->SetCommandHandler(id, [this, id] { OnCommand(id); });
        // The menu asks for the state through this handler, using the same rule as the toolbars.
        m_menuBar->SetUpdateHandler(
            id, [this](CCmdUI* cmd) { cmd->Enable(IsCommandEnabled(cmd->m_nID)); });
    }
    // Undo, Redo and Save typed in the design page; Ctrl+S anywhere in the designer.
    connect(m_htmlView->DesignView(), &CQDesignView::commandKey, this,
            [this](UINT id) { OnCommand(id); });
    auto* save = new QShortcut(QKeySequence::Save, this);
    // The shortcut works while the focus is in the frame or one of its children, so the window
    // around an embedded designer keeps its own Ctrl+S.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] { OnCommand(kCommandSave); });
    m_menuBar->SetCommandHandler(kCommandNewDataTable, [this] { NewDataTable(); });
    connect(m_bindView, &CQPropTableBindView::newDataTableAsked, this, [this] { NewDataTable(); });
    m_menuBar->SetCommandHandler(kCommandAbout, [this] {
        CAboutDialog about(this);
        about.DoModal();
    });
}

void CQMainFrame::FollowTheViews() {
    CQDesignView* design = m_htmlView->DesignView();
    connect(design, &CQDesignView::propertiesChanged, this, [this] { ShowProperties(); });
    connect(design, &CQDesignView::boundTablesChanged, this, [this] { ShowBoundTables(); });
    connect(design, &CQDesignView::commandStateChanged, this, [this] { UpdateCommandStates(); });
    connect(m_htmlView->SourceView(), &CQSourceView::commandStateChanged, this,
            [this] { UpdateCommandStates(); });
    // Undo and Redo are disabled while the bound-table pane is active, so moving the focus can
    // change command states without any edit.
    connect(qApp, &QApplication::focusChanged, this, [this] { UpdateCommandStates(); });
    // What the administrator binds in the bound-table pane, the open page's BindTables follows.
    connect(m_bindView, &CQPropTableBindView::tableBound, this,
            [this](const QString& name) { m_htmlView->BindTable(FromQString(name)); });
    connect(m_bindView, &CQPropTableBindView::tableUnbound, this,
            [this](const QString& name) { m_htmlView->UnbindTable(FromQString(name)); });
    // The status line: a save is confirmed there; a changed page is marked there and in the tree.
    auto* modified = new QLabel(ToQString(LoadFormString(text::kModified)), this);
    modified->setObjectName(QStringLiteral("modified"));
    modified->hide();
    statusBar()->addPermanentWidget(modified);
    connect(m_htmlView, &CQHTMLView::modifiedChanged, this, [this, modified](bool changed) {
        modified->setVisible(changed);
        ShowModified(changed);
    });
}

// The dialog receives the function that creates the table; the new table is bound only after the
// dialog closes with OK.
void CQMainFrame::NewDataTable() {
    CNewDataTableDialog dialog(CreateDataTableOnServer, this);
    if (dialog.DoModal() == IDOK) m_bindView->BindNewTable(dialog.TableName());
}

void CQMainFrame::ShowModified(bool modified) {
    m_statusView->ShowModified(m_htmlView->Selector().Current().Shape, modified);
    UpdateCommandStates();
    emit modifiedChanged(modified);
}

bool CQMainFrame::IsModified() const {
    return m_htmlView->IsShownModified();
}

// Returns FALSE when the user decides to stay. The state is checked either way, because leaving
// may have saved the page and changed what it is compared with.
BOOL CQMainFrame::QueryClose() {
    const BOOL leave = m_htmlView->Selector().LeavePage();
    m_htmlView->CheckModified();
    return leave;
}

// The child panes are deleted by the base class after this body has run. A focus change at that
// point would otherwise call UpdateCommandStates on panes that no longer exist.
CQMainFrame::~CQMainFrame() {
    // Focus moves while the panes go: the frame no longer follows it.
    disconnect(qApp, nullptr, this, nullptr);
}

void CQMainFrame::ShowProperties() {
    CPropertyItems items;
    for (const PropertyItem& p : m_htmlView->DesignView()->Properties())
        items.Add(CPropertyItem(p.name, p.value, p.type, p.choices));
    m_attributes->SetProperties(items);
}

void CQMainFrame::ShowBoundTables() {
    m_bindView->LoadBoundTables(m_htmlView->DesignView()->BoundTables());
}

// Lists what a binding property may be set to. Table and column choices for select properties are
// read from the catalogue; the others come from the tables already bound to the page. A column
// property with no table chosen, or an unknown name, gives an empty list.
std::vector<CString> CQMainFrame::BindingChoices(const CString& name,
                                                 const CString& selectTable) const {
    std::vector<CString> choices;
    const bool selectColumns = name.CompareNoCase(u"selectValueColumn") == 0 ||
                               name.CompareNoCase(u"selectDisplayColumn") == 0;
    if (name.CompareNoCase(u"selectBindTable") == 0 || (selectColumns && !selectTable.IsEmpty())) {
        try {
            if (selectColumns) {
                m_catalogue.ReadColumns({selectTable},
                                        [&choices](const CString&, CColumns&& found) {
                                            for (const auto& column : found)
                                                choices.push_back(column.GetName());
                                        });
            } else {
                std::vector<CString> views;
                // Table names come first and view names follow. If the read fails, the error is
                // reported and whatever was gathered so far is returned.
                m_catalogue.ReadNames(&choices, &views);
                choices.insert(choices.end(), views.begin(), views.end());
            }
        } catch (const CBPException& error) {
            error.ReportError();
        }
        return choices;
    }
    // The bound tables as the pane holds them, in list order.
    const std::vector<CBindTable>& bound = m_bindView->Tables().Entries();
    // With variable U and a bound table holding columns A and B, formDataSrc offers U followed by
    // the full names of A and B, while formDataTag offers only the two columns.
    if (name.CompareNoCase(u"formDataSrc") == 0) choices = m_variables;
    if (name.CompareNoCase(u"formDataSrc") == 0 || name.CompareNoCase(u"formDataTag") == 0) {
        for (const CBindTable& table : bound)
            for (const auto& column : table.m_BindColumns) choices.push_back(column.GetFullName());
    }
    if (name.CompareNoCase(u"formBindTable") == 0) {
        for (const CBindTable& table : bound) choices.push_back(table.Name);
    }
    return choices;
}

bool CQMainFrame::IsCommandEnabled(UINT id) const {
    // The table panes have no undo of their own.
    if ((id == kCommandUndo || id == kCommandRedo) && m_bindView->IsActive()) return false;
    const bool design = m_htmlView->IsDesignMode();
    if (id == kCommandUndo) return m_htmlView->CanUndo();
    if (id == kCommandRedo) return m_htmlView->CanRedo();
    // This range test relies on the row, column and cell commands having neighbouring ids; a new
    // id placed between the two ends would be judged by the design view too.
    if (id >= kCommandInsertRowAbove && id <= kCommandDeleteCell)
        return design && m_htmlView->DesignView()->IsCommandEnabled(id);
    if (id == kCommandSerialNumber) return design;
    return true;
}

// Menus ask for their state through update handlers, but toolbar buttons have to be told, so this
// must be called whenever something IsCommandEnabled depends on has changed.
void CQMainFrame::UpdateCommandStates() {
    for (UINT id : kFrameCommands) {
        m_commandBar->EnableButton(id, IsCommandEnabled(id) ? TRUE : FALSE);
        m_palette->EnableButton(id, IsCommandEnabled(id) ? TRUE : FALSE);
    }
}

void CQMainFrame::OnCommand(UINT id) {
    // Checked again here because keys and shortcuts arrive without a button or menu entry that
    // could be greyed out.
    if (!IsCommandEnabled(id)) return;
    CQSourceView* source = m_htmlView->SourceView();
    // Save, Undo and Redo are handled before the view is considered, since they apply in both.
    // What remains goes to the design view or, in source mode, is turned into markup and pasted.
    if (id == kCommandSave) {
        SaveForm();
    } else if (id == kCommandUndo || id == kCommandRedo) {
        try {
            if (id == kCommandUndo) {
                m_htmlView->Undo();
            } else {
                m_htmlView->Redo();
            }
        } catch (const CBPException& error) {
            error.ReportError();
        }
    } else if (m_htmlView->IsDesignMode()) {
        try {
            m_htmlView->DesignView()->OnCommand(id);
        } catch (const CBPException& error) {
            error.ReportError();
        }
    } else if (id == kCommandTable) {
        CNewTableDialog dialog(this);
        source->PasteText(dialog.DoModal() == IDOK ? dialog.Markup() : CString());
    } else {
        // A command without a markup template yields an empty string and leaves the source text
        // alone.
        const CString markup = ElementTemplate(id, CString());
        if (!markup.IsEmpty()) source->PasteText(markup);
    }
    UpdateCommandStates();
}

BOOL CQMainFrame::SelectForm(const CString& category, LONG version, const CString& shape) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const BOOL done = m_htmlView->Selector().SelectForm(category, version, shape);
    QApplication::restoreOverrideCursor();
    // The selector may now hold another page and another saved text, so the modified state has to
    // be worked out again even if no view reported a change.
    m_htmlView->CheckModified();
    return done;
}

BOOL CQMainFrame::SaveForm() {
    // A copy is taken before saving so that the message names the page that was saved, whatever
    // the selector holds afterwards. Without an open page no message appears; otherwise it stays
    // for 5000 milliseconds, five seconds.
    const CForm page = m_htmlView->Selector().Current();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const BOOL done = m_htmlView->Selector().TrySaveForm();
    QApplication::restoreOverrideCursor();
    m_htmlView->CheckModified();
    if (done && page.IsValid())
        statusBar()->showMessage(ToQString(Formatted(text::kSaved, PageTitle(page))), 5000);
    return done;
}

bool CQMainFrame::OpenFormCat(const CString& category) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool opened = false;
    try {
        opened = m_statusView->SetFormCat(category);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    return opened;
}

// Returns the designer to its empty state. LeavePage is not called here or in ClosePage;
// QueryClose is the call that asks about changes.
void CQMainFrame::Forget() {
    ClosePage();
    m_statusView->Clear();
    m_variables.clear();
}

// The selector forgets the page before CheckModified runs, since a page that is no longer valid
// counts as unmodified and loses its mark. The table and attribute panes are then emptied to
// match.
void CQMainFrame::ClosePage() {
    m_htmlView->Selector().Forget();
    m_htmlView->CheckModified();
    m_bindView->Clear();
    CPropertyItems none;
    m_attributes->SetProperties(none);
}

// Adds the server's variables to those already known, ignoring case, so repeated calls make no
// duplicates: with "User" known, "USER" and "Date" add only "Date". After an error the design view
// still receives the names gathered so far.
void CQMainFrame::LoadSupportVariables() {
    try {
        CLoadConnection connection = Connect();
        tessaron::client::CSysVariables variables;
        variables.GetSupportVariables(*connection);
        for (const auto& v : variables) {
            bool known = false;
            for (const CString& have : m_variables)
                known = known || have.CompareNoCase(v.Name) == 0;
            if (!known) m_variables.push_back(v.Name);
        }
    } catch (const CBPException& error) {
        error.ReportError();
    }
    m_htmlView->DesignView()->SetSystemVariables(m_variables);
}

}  // namespace lumira
