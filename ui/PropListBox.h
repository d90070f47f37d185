// The property grid: one row per CPropertyItem (name | value), the selected row's value edited
// in place, chosen from a drop-down of the item's choices or handed to a browse button. A
// QListView over its own row model; a delegate draws the cells. Rows added with AddItem carry no
// property item: they show their text and open no editor.
#pragma once

#include <QAbstractListModel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QStyledItemDelegate>
#include <memory>
#include <vector>

#include "platform/containers/Arrays.h"
#include "platform/text/String.h"
#include "ui/Zintab.h"

// One property. Its value is kept as text whatever its kind; m_nType decides how it is edited.
class CPropertyItem {
public:
    CPropertyItem(CString name = CString(), CString value = CString(), int type = 0,
                  CString list = CString())
        : m_strName(std::move(name)),
          m_strValue(std::move(value)),
          m_nType(type),
          m_strList(std::move(list)) {}
    BOOL IsSwitchItem() const;

    CString m_strName;
    CString m_strValue;
    // Bit flags: the zintab::kPropEditable bit allows typing, and GetButtonType derives the button
    // from the same number.
    int m_nType;
    // The choices in one string, separated by bars; GetListContent splits it when the drop-down
    // opens.
    CString m_strList;
};

// An owning, ordered collection. Copying it clones every item.
class CPropertyItems {
public:
    CPropertyItems() = default;
    // Hands over to the assignment, which works because m_items is already constructed empty at
    // this point.
    CPropertyItems(const CPropertyItems& other) { *this = other; }
    CPropertyItems& operator=(const CPropertyItems& other);
    virtual ~CPropertyItems() = default;

    int Add(const CPropertyItem& item);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Returns a copy, whereas ElementAt gives the stored item itself. Both throw std::out_of_range
    // for a bad index.
    CPropertyItem GetAt(int i) const { return *m_items.at(static_cast<std::size_t>(i)); }
    CPropertyItem* ElementAt(int i) { return m_items.at(static_cast<std::size_t>(i)).get(); }
    void RemoveAll() { m_items.clear(); }

private:
    // Items are held by pointer so that their addresses survive the vector's growth; the model's
    // rows rely on that.
    std::vector<std::unique_ptr<CPropertyItem>> m_items;
};

class CQPropListBox;

// The rows shown by the view. It borrows the items and never deletes them, so it must be cleared
// before they are.
class CPropListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Either a property or a plain line of text: when item is set, text is ignored.
    struct Row {
        CString text;                   // rows without an item
        CPropertyItem* item = nullptr;  // owned by the list's items
    };
    explicit CPropListModel(QObject* parent) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int Add(Row row);
    void Clear();
    const Row* RowAt(int row) const;
    void Changed(int row);

private:
    std::vector<Row> m_rows;
};

// Paints the rows and gives them their height. It asks the list for geometry and state and keeps
// none itself.
class CPropListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CPropListDelegate(CQPropListBox* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CQPropListBox* m_list;
};

// Subclasses adapt the grid through its virtual methods: checking or observing values, supplying
// choices, replacing what the button opens, or changing the layout.
class CQPropListBox : public QListView {
    Q_OBJECT
public:
    explicit CQPropListBox(QWidget* parent = nullptr);
    ~CQPropListBox() override;

    void SetProperties(CPropertyItems& items);
    int AddPropItem(CPropertyItem& item);
    int AddItem(const CString& text);
    void DeleteAllItems();
    CString GetPropValue(const CString& name) const;
    void RecalcLayout();
    int GetCount() const { return m_model->rowCount(); }
    int GetCurSel() const;
    void SetCurSel(int row);
    // Null for a text row or a row out of range. The pointer is valid until DeleteAllItems or
    // SetProperties.
    CPropertyItem* GetItem(int row) const;
    QLineEdit* GetEditBox() const { return m_edit; }
    QListWidget* GetDropDown() const { return m_drop; }
    int GetNameWidth() const { return m_nWidths[1]; }

    // Return TRUE to accept. The value may be corrected in place; on refusal a non-empty message
    // is shown to the user.
    virtual BOOL OnCheckData(CPropertyItem* item, CString& value, CString& message);
    virtual void OnPropertyChange(int row, const CString& value);
    virtual void OnEditCancel();
    virtual void OnEditOK();
    // Appends to choices without clearing them first.
    virtual void GetListContent(CPropertyItem* item, CStringArray* choices);
    virtual void DisplayListBox(int row);
    virtual void DisplayEditBox(int row);
    // Also sets the button's size, which is this height plus one.
    virtual int GetItemHeight() const { return 15; }
    virtual int GetButtonType(int type) const;
    // Used for painting, hit testing and placing the editors alike, so an override moves all of
    // them together.
    virtual QRect GetColumnRect(int column, const QRect& row, int type, BOOL withButton) const;
    virtual int NameWidthToColumnWidth(int width) const { return width + 2 * m_nMargin; }

protected:
    void CheckForTrace(const QPoint& point);
    void CheckForEdit(const QPoint& point, BOOL selectAll);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The delegate reads m_model, m_nMargin and m_bButtonPressed directly.
    friend class CPropListDelegate;
    void OnSelchangeLstBox(QListWidgetItem* item);
    void OnKillfocusEdtBox();
    // In viewport coordinates, and so dependent on the scroll position.
    QRect RowRect(int row) const { return visualRect(m_model->index(row, 0)); }
    void ApplyReadOnly(int row);

    int m_nMargin = 2;
    // A child of the viewport, or of the window while it is shown over it.
    QPointer<QListWidget> m_drop;
    QObject* m_dropViewport = nullptr;  // compared only: events come while the list is destroyed
    QLineEdit* m_edit;
    // Where the button was when it was pressed; meaningful only while m_bButtonPressed is set.
    QRect m_rectButton;
    BOOL m_bButtonPressed = FALSE;
    // Only the entry for the name column gets a measured width; the value cell takes whatever the
    // row has left.
    int m_nWidths[3] = {0, 0, 0};
    CPropertyItems m_items;
    CPropListModel* m_model;
};
