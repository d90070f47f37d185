// CQOrderListCtrl: the report list of the design tools: a QTreeView over its own row model (no
// proxy, so a derived list reads rows by index after a sort), sorted by a click on a column's
// header (a stable sort by UTF-16 code unit; the arrow is drawn by CQFlatHeaderCtrl), whole-row
// highlight up to the right edge, check boxes in chosen columns ("Y"/"N", "y"/"n" when
// disabled), multiple-selection helpers, and column widths kept in a per-user profile file as
// "120,80,200,". A list keeps its widths in section "Settings", entry "Control/<object name>"
// unless SaveColumnState names another place.
//
// Row texts, item data and image travel with their row through a sort, and so does the selection.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <vector>

#include "platform/containers/Arrays.h"
#include "platform/text/String.h"
#include "ui/Zintab.h"

inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr int LVCFMT_CENTER = 2;

class CQOrderListCtrl;

// The header: flat font, and the sort arrow drawn on the sort column.
class CQFlatHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CQFlatHeaderCtrl(QWidget* parent = nullptr);
    ~CQFlatHeaderCtrl() override;

    // The system's message font, bold (700) for 1, else normal (400).
    void FlatHeader(int bold);
    // Records the column that shows the arrow and its direction; returns the previous column.
    int SetSortImage(int column, BOOL ascending);
    int GetSortColumn() const { return m_nSortCol; }
    BOOL IsSortAscending() const { return m_bSortAsc; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

    BOOL m_bBoldFont = FALSE;
    QFont m_font;
    int m_nOffset = 6;
    int m_nSortCol = -1;
    BOOL m_bSortAsc = TRUE;
};

// The list's rows: texts per column, item data and image.
class COrderListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        std::vector<QString> texts;
        quintptr data = 0;
        int image = -1;
    };
    struct Column {
        QString title;
        int format = LVCFMT_LEFT;
    };

    explicit COrderListModel(CQOrderListCtrl* list);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A finished label edit: stored when the list's OnEndLabelEdit accepts the text.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    int InsertColumn(int at, const QString& title, int format);
    bool DeleteColumn(int column);
    int InsertRow(int at, const QString& text, int image, quintptr data);
    // Appends many rows at once (one insertion for the views).
    void AppendRows(std::vector<Row> rows);
    bool DeleteRow(int row);
    void DeleteAll();
    const QString& Text(int row, int column) const;
    bool SetText(int row, int column, const QString& text);
    Row* RowAt(int row);
    const Row* RowAt(int row) const;
    const Column* ColumnAt(int column) const;
    // Moves the rows first.. so that place first+i holds the row that was at first+order[i].
    void Permute(int first, const std::vector<int>& order);

private:
    CQOrderListCtrl* m_list;
    std::vector<Row> m_rows;
    std::vector<Column> m_columns;
};

class COrderListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit COrderListDelegate(CQOrderListCtrl* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    CQOrderListCtrl* m_list;
};

class CQOrderListCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CQOrderListCtrl(QWidget* parent = nullptr);
    ~CQOrderListCtrl() override;

    // --- rows and columns (the list control's own operations) ---
    int InsertColumn(int column, const CString& title, int format = LVCFMT_LEFT, int width = -1);
    BOOL DeleteColumn(int column);
    int GetColumnCount() const;
    int InsertItem(int row, const CString& text, int image = -1);
    BOOL SetItemText(int row, int column, const CString& text);
    CString GetItemText(int row, int column) const;
    BOOL SetItemData(int row, quintptr itemData);
    quintptr GetItemData(int row) const;
    BOOL DeleteItem(int row);
    BOOL DeleteAllItems();
    int GetItemCount() const;
    void SetImageList(std::vector<QIcon> images) { m_images = std::move(images); }
    const QIcon* GetImage(int image) const;
    COrderListModel* GetModel() const { return m_model; }
    CQFlatHeaderCtrl* GetHeaderCtrl() const { return m_wndHeader; }
    BOOL IsItemSelected(int row) const;
    void SetItemSelected(int row, BOOL selected);

    // --- styles ---
    BOOL SetFullRowSel(BOOL fullRowSel);
    BOOL GetFullRowSel() const { return m_bFullRowSel; }
    void SetExtendedStyle(DWORD bits);
    void SetSingleSelection(BOOL single);
    void SetShowSelAlways(BOOL show);
    BOOL GetShowSelAlways() const { return m_bShowSelAlways; }
    void SetTextColor(const QColor& c) {
        m_clrText = c;
        viewport()->update();
    }
    void SetTextBkColor(const QColor& c) {
        m_clrTextBk = c;
        viewport()->update();
    }
    void SetBkColor(const QColor& c);

    // --- columns and their widths ---
    void SaveColumnState(const CString& section, const CString& entry);
    BOOL BuildColumns(int count, const int* widths, const UINT* titleIds,
                      const zintab::CModuleResources* module = nullptr);
    void SaveColumnWidths();
    void LoadColumnWidths();
    void SetColumnWidth(int column);
    void AutoSizeColumn(int column);
    int GetRegColumnWidth(int column) const;
    // Where the column widths of every list are kept (a per-user INI file).
    static void SetProfilePath(const CString& path);
    static CString GetProfilePath();
    CString GetProfileSection() const { return m_strSection; }
    CString GetProfileEntry() const;

    // --- sorting ---
    void EnableOrder(int column, BOOL enable);
    BOOL SortTextItems(int column, BOOL ascending, int first = 0, int last = -1);
    int GetSortColumn() const { return m_nSortColumn; }
    BOOL IsSortAscending() const { return m_bSortAscending; }

    // --- selection ---
    void ZGetSelItems(CDWordArray* rows) const;
    void ZSelItems(const CDWordArray* rows);
    void SelectAllItems(BOOL select);
    void SelectItem(int row);
    int GetCurSel() const;
    BOOL CanMoveUp() const;
    BOOL CanMoveDown() const;

    // --- check boxes ---
    void SetCheckColumn(int column, BOOL check);
    BOOL IsCheckColumn(int column) const;
    BOOL IsChecked(int row, int column) const;
    BOOL IsCheckBoxEnabled(int row, int column) const;
    void SetCheck(int row, int column, BOOL state);
    void EnableCheckBox(int row, int column, BOOL enable);
    void CheckAllSelectedItems(BOOL state, int column);
    QRect GetCheckBoxRect(int row, int column) const;

    // --- hooks for derived lists ---
    virtual void OnSort() {}
    virtual void OnCheckChange(int row, int column, BOOL state);
    virtual QColor OnGetItemBkColor(int row) const;
    virtual QColor OnGetHighLightItemBkColor(int row, BOOL focus) const;
    virtual QColor OnGetHighLightItemTextColor(int row, BOOL focus) const;
    virtual BOOL CanShowFocus() const { return TRUE; }
    // Label editing (Alt+click on a row): a plain list allows none; a derived list that lets
    // the row's label be edited returns TRUE, and accepts or refuses the new text at the end.
    virtual BOOL OnBeginLabelEdit(int /*row*/) { return FALSE; }
    virtual BOOL OnEndLabelEdit(int /*row*/, const CString& /*text*/) { return TRUE; }
    // Starts editing the row's label when OnBeginLabelEdit allows it.
    void EditLabel(int row);

    // Check-box pictures (the library attaches none; see MakeCheckPixmap).
    QPixmap m_bmpChecked, m_bmpUnchecked, m_bmpCheckedDisabled, m_bmpUncheckedDisabled;
    // A check-box picture drawn by the style, for lists that have none of their own.
    static QPixmap MakeCheckPixmap(bool checked, bool enabled, const QWidget* widget);

signals:
    // The selection-changed notification (code 4096) to the parent.
    void selectionNotification(int code);
    // Any check box changed (after OnCheckChange).
    void checkChanged(int row, int column, bool state);
    void sorted(int column, bool ascending);

protected:
    int InitializeFlatHeader();
    void OnItemclick(int column);
    QRect GetCellRect(int row, int column) const;
    int GetTrueColumnWidth(int position) const;
    CString GetTrueItemText(int row, int position) const;
    BOOL HitTestRowCol(const QPoint& point, int& row, int& column) const;
    void RepaintSelectedItems();
    void SendSelChangedNotification();
    // True when the row is drawn highlighted.
    bool IsHighlighted(int row) const;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

    int m_nSortColumn = -1;
    BOOL m_bSortAscending = TRUE;
    BOOL m_bSaveColumns = FALSE;
    CString m_strSection;
    CString m_strEntry;
    bool m_bDefaultEntry = false;
    CQFlatHeaderCtrl* m_wndHeader;
    CDWordArray m_arrOrderFlags;
    BOOL m_bCheckColumn[20] = {};
    BOOL m_bFullRowSel = TRUE;
    BOOL m_bClientWidthSel = TRUE;
    BOOL m_bShowSelAlways = FALSE;
    QColor m_clrText, m_clrTextBk, m_clrBkgnd;

private:
    friend class COrderListDelegate;
    bool HitCheckBox(const QPoint& point, int& row, int& column) const;
    void ToggleCheckBox(int row, int column);

    COrderListModel* m_model;
    std::vector<QIcon> m_images;
};

// A plain list control of the form designer.
class CQGridListCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CQGridListCtrl(QWidget* parent = nullptr) : QTreeView(parent) {
        setRootIsDecorated(false);
    }
};
