// CQEditListBox: a one-column list of texts edited in place (an edit over the row and, with the
// edit style's bit 0x4000, a "..." browse button), extended through a trailing new-item row
// (item data -1), rows deleted with Delete and reordered by dragging (through the model) or with
// Alt and the arrow keys. A QListView over its own row model.
//
// Ending an edit: Enter commits (an empty text deletes an ordinary row; the new-item row becomes
// an ordinary row followed by a fresh new-item row); Escape only cancels, whatever the text,
// and a cancelled edit of a row that the edit itself added (EditNew) takes that row away again;
// focus leaving both the edit and its button commits; scrolling commits.
#pragma once

#include <QAbstractListModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <vector>

#include "platform/text/String.h"
#include "ui/Zintab.h"

class CQEditListBox;

class CEditListModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        QString text;
        DWORD data = 0;
    };
    static constexpr DWORD kNewItemData = 0xFFFFFFFF;

    explicit CEditListModel(CQEditListBox* list);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                  const QModelIndex& destinationParent, int destinationChild) override;

    int Insert(int at, const QString& text, DWORD data);
    bool Remove(int row);
    void Clear();
    const Row* RowAt(int row) const;
    void Set(int row, const QString& text, DWORD data);
    void Swap(int a, int b);
    // Moves one row so that it stands before the row `before` had (the end for rowCount()); the
    // new-item row is never moved and stays last.
    bool Move(int row, int before);

private:
    CQEditListBox* m_list;
    std::vector<Row> m_rows;
};

class CQEditListBox : public QListView {
    Q_OBJECT
public:
    static constexpr DWORD kBrowseStyle = 0x4000;

    explicit CQEditListBox(QWidget* parent = nullptr, bool withNewItemRow = true);
    ~CQEditListBox() override;

    void AllowDrag(BOOL allow);
    void AllowEditing(BOOL allow) { m_bAllowEditing = allow ? TRUE : FALSE; }
    BOOL IsDragAllowed() const { return m_bAllowDrag; }
    void SetEditStyle(DWORD style);
    void BeginEditing(int row);
    void EditNew() { BeginEditing(GetCount()); }
    virtual void EndEditing(int row, BOOL cancel);
    CString GetEditText() const;
    void SetEditText(const CString& text) const;
    QLineEdit* GetEditHandle() const { return m_pEdit; }
    QPushButton* GetBrowseButton() const { return m_pButton; }
    int AddString(const CString& text);
    void SetItem(int row, const CString& text, DWORD itemData);
    void SetItemText(int row, const CString& text);
    void SwapItems(int a, int b);
    int MoveItemUp(int row);
    int MoveItemDown(int row);
    int GetCount() const { return m_model->rowCount(); }
    CString GetText(int row) const;
    DWORD GetItemData(int row) const;
    int GetCurSel() const;
    void SetCurSel(int row);
    int GetEditingRow() const { return m_nEditingRow; }
    CEditListModel* GetModel() const { return m_model; }

    virtual void OnDeleteItem(int) {}
    virtual BOOL OnEndEditing(int, BOOL) { return TRUE; }
    virtual void OnBrowseButton(int) {}
    virtual BOOL OnBeginEditing(int) { return TRUE; }

protected:
    // What the editors report: 1 key (Enter or Escape), 2 button click, 3 focus lost. TRUE when
    // editing is over.
    BOOL OnEndEditMessage(int code, int parameter, QWidget* newFocus);
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void startDrag(Qt::DropActions actions) override;

private:
    void CreateEdit();
    void ZAddANItem();
    QRect RowRect(int row) const { return visualRect(m_model->index(row, 0)); }
    int RowAt(const QPoint& p) const;
    bool IsNewItemRow(int row) const;

    DWORD m_dwEditStyle = kBrowseStyle;
    QLineEdit* m_pEdit = nullptr;
    QRect m_rectEdit;
    QPushButton* m_pButton = nullptr;
    QRect m_rectButton;
    int m_nCurrentRow = -1;
    int m_nEditingRow = -1;
    bool m_bEditAddedRow = false;  // the editing row was added by BeginEditing
    BOOL m_bAllowEditing = TRUE;
    BOOL m_bAllowDrag = TRUE;
    BOOL m_bSecondClick = FALSE;
    bool m_bClicking = false;
    CEditListModel* m_model;
};
