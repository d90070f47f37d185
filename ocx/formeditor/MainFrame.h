// lumira::CQMainFrame: the form designer's frame. Menu bar, command bar and element palette; on
// the left the editor container CQHTMLView (design and source view, switched by two tabs, the
// open page and its switch to another one); on the right the form-state pane (versions and
// shapes of the category), the bound-table pane and the attribute pane, each under its caption;
// a status line at the bottom.
//
// A page with unsaved changes is marked in the shape tree and the status line, and is never
// dropped without a question: not when another category or version is chosen, not when the host
// closes (QueryClose). Binding a table in the bound-table pane sets the open page's BindTables.
//
// Every server operation opens its own connection with the module's settings; a CBPException is
// reported where the operation runs and the window goes on with what it had reached.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QMainWindow>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ocx/formeditor/TablePanes.h"
#include "ocx/formeditor/core/FormSelector.h"
#include "platform/text/String.h"
#include "ui/PropListBox.h"

class QComboBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class CQMenuBar;
class CQCommandBar;
class CFlatToolBar;

namespace lumira {

class CQDesignView;
class CQMainFrame;
class CQMainSplitter;
class CQSourceView;
class CQTabStrip;

// The server's form files over a fresh connection per call. A page that is not UTF-8 is refused
// with kErrPageNotUtf8.
class CServerFormStore : public IFormStore {
public:
    CString Open(const CForm& form) override;
    void Save(const CForm& form, const CString& text) override;
};

// The questions of the open page, in message boxes.
class CFormQuestions : public IFormQuestions {
public:
    SaveChoice AskSaveChanges(const CForm& form) override;
    bool SaveWithoutBlocks(const std::vector<CString>& blocks) override;
    void Report(const CBPException& error) override;
};

// "Leave-Version 1/draft": how the designer names a page to the administrator.
CString PageTitle(const CForm& form);

class CQHTMLView : public QWidget, public IFormEditor {
    Q_OBJECT
public:
    explicit CQHTMLView(CQMainFrame* frame);
    ~CQHTMLView() override;

    CString GetFormSource() override;
    void SetFormSource(const CString& text) override;
    std::vector<CString> RemovedBlocks() override;

    // Whether the open page shows unsaved changes, as last worked out (CheckModified).
    bool IsShownModified() const { return m_modified; }
    // Works the mark out again from what the editor shows; modifiedChanged when it changed.
    void CheckModified();
    // Undo and Redo of the editor shown.
    bool CanUndo() const;
    bool CanRedo() const;
    void Undo();
    void Redo();
    // The open page's BindTables gains or loses the table (the page is changed in the editor
    // shown, as one undo step); nothing while no page is open.
    void BindTable(const CString& name);
    void UnbindTable(const CString& name);

    bool IsDesignMode() const { return m_design; }
    // 0: Design, 1: Source.
    void SwitchDesignSource(int index);
    CFormSelector& Selector() { return m_selector; }
    CQDesignView* DesignView() const { return m_designView; }
    CQSourceView* SourceView() const { return m_sourceView; }
    CQTabStrip* Tabs() const { return m_tabs; }

signals:
    void modifiedChanged(bool modified);

private:
    void ChangeTables(const std::function<void(std::vector<CString>&)>& change);

    CQMainFrame* m_frame;
    CQDesignView* m_designView;
    CQSourceView* m_sourceView;
    QStackedWidget* m_stack;
    CQTabStrip* m_tabs;
    bool m_design = true;
    bool m_modified = false;
    CServerFormStore m_store;
    CFormQuestions m_questions;
    CFormSelector m_selector;
};

// The form-state pane: versions of the category and the shapes of the chosen one.
class CQPropFormStatusView : public QWidget {
    Q_OBJECT
public:
    explicit CQPropFormStatusView(CQMainFrame* frame);

    // Takes the category and lists its versions (the last chosen) and its shapes (the first
    // opened). False when the open page of another category may not close (the administrator
    // kept it). Throws the CBPException of the version list.
    bool SetFormCat(const CString& category);
    // Shows no category: the versions and shapes of another server's session are gone.
    void Clear();
    void FillShapes();
    BOOL HasShape(const CString& name) const;
    std::vector<CString> Shapes() const;
    const CString& Category() const { return m_category; }
    LONG SelectedVersion() const;
    QComboBox* Versions() const { return m_versions; }
    QTreeWidget* Tree() const { return m_tree; }
    // The shape whose item the context menu was opened on.
    void SetHitShape(const CString& name);
    // Marks the open page's item as changed (a "*" after its name) or not.
    void ShowModified(const CString& shape, bool modified);
    static constexpr int kModifiedRole = Qt::UserRole + 1;

    // New Shape (with its dialog), Delete (after a question), Rename of the hit shape; the
    // named forms are what the dialogs and the label edit lead to.
    void OnNewShape();
    void NewShape(const CString& name);
    void OnDeleteShape();
    void RenameShape(const CString& oldName, const CString& newName);

private:
    QTreeWidgetItem* Root() const;
    QTreeWidgetItem* ShapeItem(const CString& name) const;
    void OnSelectShape();

    CQMainFrame* m_frame;
    QComboBox* m_versions;
    QTreeWidget* m_tree;
    CString m_category;
    CString m_hitShape;
    bool m_filling = false;
    int m_versionShown = -1;  // the list's index whose shapes the tree shows
};

// The attribute pane's list: an accepted edit goes to the design view.
class CAttributeListBox : public CQPropListBox {
    Q_OBJECT
public:
    explicit CAttributeListBox(CQMainFrame* frame);

protected:
    void OnPropertyChange(int row, const CString& value) override;
    void GetListContent(CPropertyItem* item, CStringArray* choices) override;

private:
    CQMainFrame* m_frame;
};

class CQMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CQMainFrame(QWidget* parent = nullptr);
    ~CQMainFrame() override;

    BOOL SelectForm(const CString& category, LONG version, const CString& shape);
    // Saves the open page; the status line says so.
    BOOL SaveForm();
    // False when the administrator kept the open page of another category. Throws the
    // CBPException of the version list.
    bool OpenFormCat(const CString& category);
    // Before the host closes or logs off: TRUE when the open page may close (Yes saves it, No
    // drops its changes, Cancel keeps it).
    BOOL QueryClose();
    bool IsModified() const;
    // The host connects to another server: no page, category, bound table or server variable of
    // the last one stays (after QueryClose).
    void Forget();
    // No page is open any more (its last shape was deleted): the editor, the bound tables and the
    // attributes show nothing of it.
    void ClosePage();
    // New Data Table: the table made is bound to the open page as a typed one is.
    void NewDataTable();
    // Init: appends the server's variables that the list does not hold yet.
    void LoadSupportVariables();
    void NewForm() {}
    void OnCommand(UINT id);
    bool IsCommandEnabled(UINT id) const;

    const std::vector<CString>& SysVariables() const { return m_variables; }
    // The drop-down of a binding row: formDataSrc the system variables, then the bound columns
    // (table.column); formDataTag the bound columns; formBindTable the bound tables;
    // selectBindTable the database's tables, then its views; selectValueColumn and
    // selectDisplayColumn the columns of `selectTable` (nothing when it is empty). The last two
    // ask the server each time; its errors are reported and leave the choices fetched before.
    std::vector<CString> BindingChoices(const CString& name,
                                        const CString& selectTable = CString()) const;
    CQHTMLView* HtmlView() const { return m_htmlView; }
    QWidget* AttributePane() const { return m_attributePane; }
    CQPropFormStatusView* FormStatusView() const { return m_statusView; }
    CQMainSplitter* MainSplitter() const { return m_mainSplitter; }
    CAttributeListBox* AttributeList() const { return m_attributes; }
    CQPropTableBindView* BoundTables() const { return m_bindView; }
    CTableDefListCtrl* TableDefinition() const { return m_tableDef; }

signals:
    void modifiedChanged(bool modified);

private:
    // The editor, the form-state, bound-table, table-definition and attribute panes.
    void CreatePanes();
    // The bars', the menu's and the keys' commands to OnCommand.
    void RouteCommands();
    // What the views announce: properties, bound tables, command states, binds and changes.
    void FollowTheViews();
    void ShowProperties();
    void ShowBoundTables();
    void UpdateCommandStates();
    void ShowModified(bool modified);

    CQMenuBar* m_menuBar;
    CQCommandBar* m_commandBar;
    CFlatToolBar* m_palette;
    CQMainSplitter* m_mainSplitter;
    CQHTMLView* m_htmlView;
    CQPropFormStatusView* m_statusView;
    // Asked by the binding drop-downs too, which only read the frame.
    mutable CServerTableCatalogue m_catalogue;
    CQPropTableBindView* m_bindView;
    CAttributeListBox* m_attributes;
    QWidget* m_attributePane;
    std::vector<CString> m_variables;
    CTableDefListCtrl* m_tableDef;
};

}  // namespace lumira
