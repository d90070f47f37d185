// Small controls: the numeric edit (CQEdit, on the rules of ui/core/NumericRules.h), a combo box
// with look-ups between index, item data and text, a list box with move tests, a help panel with
// a bold title and wrapped text, an HTML view that loads nothing from outside (no script, no
// network, no files), and a tab control that can pass its pages' commands on to its parent.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QWidget>

#include "platform/text/String.h"
#include "ui/Zintab.h"
#include "ui/core/NumericRules.h"

// Text ids of the library's own catalogue.
inline constexpr UINT IDS_ZINTAB_INPUT_OVERFLOW = 101;
inline constexpr UINT IDS_ZINTAB_INPUT_RANGE = 102;
inline constexpr UINT IDS_ZINTAB_BROWSE = 103;

class CQEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CQEdit(QWidget* parent = nullptr);
    ~CQEdit() override;

    // Numeric mode with these digit counts; rewrites the present text in the canonical form.
    void SetFormat(int integerDigits, int decimalDigits, BOOL signAllowed);
    void SetMin(double value);
    void SetMax(double value);
    void EnableDigitInput(BOOL enable) { m_bNumeric = enable ? TRUE : FALSE; }
    // Typing is refused while set; the program can still set the text.
    void SetReadOnly(BOOL readOnly) { m_bReadOnly = readOnly ? TRUE : FALSE; }
    CString FormatText(const CString& text) const;
    // Formats the text and checks it against the limits (a box when outside them).
    void Confirm();
    // The text as the program sets and reads it: formatted on the way in and confirmed on the way
    // out in numeric mode.
    void SetWindowText(const CString& text);
    CString GetWindowText();
    // The text without formatting or confirming.
    void MyGetWindowText(CString& text) const { text = FromQString(QLineEdit::text()); }
    void MySetWindowText(const CString& text);
    BOOL IsModified() const { return m_bModified; }
    const CString& GetSavedText() const { return m_strSaved; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    zintab::NumericFormat Format() const {
        return {m_nIntegerDigits, m_nDecimalDigits, m_bSign != 0};
    }
    zintab::Limits Limits() const { return {m_bHasMin != 0, m_dMin, m_bHasMax != 0, m_dMax}; }

    double m_dMax = 0;
    BOOL m_bHasMax = FALSE;
    double m_dMin = 0;
    BOOL m_bHasMin = FALSE;
    int m_nIntegerDigits = 3;
    int m_nDecimalDigits = 3;
    BOOL m_bSign = FALSE;
    BOOL m_bReadOnly = FALSE;
    BOOL m_bNumeric = FALSE;
    BOOL m_bModified = FALSE;
    CString m_strSaved;
    bool m_inConfirm = false;
};

class CQComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CQComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
    int AddString(const CString& text, DWORD itemData = 0);
    int DataToIndex(DWORD itemData) const;
    int STRToIndex(const CString& text) const;
    DWORD IndexToData(int index) const;
    CString IndexToSTR(int index) const;
    void RemoveAll();
};

class CQListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CQListBox(QWidget* parent = nullptr) : QListWidget(parent) {}
    // Creates the list as a child of `parent` at `rect`; multiple selection unless `single`.
    BOOL Create(QWidget* parent, const QRect& rect, UINT nID, bool single = false);
    BOOL CanMoveUp() const;
    BOOL CanMoveDown() const;
};

class CQHelpStatic : public QWidget {
    Q_OBJECT
public:
    explicit CQHelpStatic(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetTitle(const CString& title, BOOL redraw);
    void SetContext(const CString& context, BOOL redraw);
    const CString& GetTitle() const { return m_strTitle; }
    const CString& GetContext() const { return m_strContext; }
    virtual QRect GetContextRect() const;
    virtual QRect GetTitleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CString m_strContext;
    CString m_strTitle;
};

class CQHtmlView : public QTextBrowser {
    Q_OBJECT
public:
    explicit CQHtmlView(QWidget* parent = nullptr);
    BOOL Create(QWidget* parent, const QRect& rect, UINT nID);
    virtual void SetSource(const CString& html);
    // Nothing is fetched: no image, style sheet or page from a file or the network.
    QVariant loadResource(int type, const QUrl& name) override;
};

class CQTabCtrl : public QTabWidget {
    Q_OBJECT
public:
    explicit CQTabCtrl(QWidget* parent = nullptr) : QTabWidget(parent) {}
    void EnableForwardMsg(BOOL forward) { m_bForward = forward ? TRUE : FALSE; }
    BOOL IsForwarding() const { return m_bForward; }
    // A page's command: passed on as the parent's command signal while forwarding is on.
    void SendCommand(UINT id);

signals:
    void command(UINT id);

private:
    BOOL m_bForward = FALSE;
};
