/*
 * Wraps Qt widgets in an interface of CString, BOOL and item indexes. Most of the logic is in the
 * numeric edit: a character key goes to zintab::NumericKey, whose verdict decides whether Qt
 * handles it, the text is rewritten or the key is refused. Accepted edits and gaining the focus
 * raise m_bModified; leaving the field or calling GetWindowText lowers it and runs Confirm, which
 * formats the text, checks the limits and falls back to the text saved on focus. The other
 * controls keep little state and mainly translate calls for their Qt base class.
 */
#include "ui/SmallControls.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

CQEdit::CQEdit(QWidget* parent) : QLineEdit(parent) {}
CQEdit::~CQEdit() = default;

// Numeric mode has to be on before the last line, because FormatText returns its input unchanged
// while m_bNumeric is off. The limits aren't checked here.
void CQEdit::SetFormat(int integerDigits, int decimalDigits, BOOL signAllowed) {
    m_nIntegerDigits = integerDigits;
    m_nDecimalDigits = decimalDigits;
    m_bSign = signAllowed ? TRUE : FALSE;
    m_bNumeric = TRUE;
    MySetWindowText(FormatText(FromQString(text())));
}

// The flag, not the value, says that a limit exists, so 0 can be a real minimum. The present text
// isn't checked until the next Confirm.
void CQEdit::SetMin(double value) {
    m_dMin = value;
    m_bHasMin = TRUE;
}

void CQEdit::SetMax(double value) {
    m_dMax = value;
    m_bHasMax = TRUE;
}

CString CQEdit::FormatText(const CString& text) const {
    return m_bNumeric ? zintab::FormatNumericText(text, Format()) : text;
}

void CQEdit::MySetWindowText(const CString& text) {
    // Signals stay blocked until return, so textChanged isn't emitted for text set by code.
    // setText also drops the selection and moves the caret to the end.
    const QSignalBlocker block(this);
    setText(ToQString(text));
}

void CQEdit::SetWindowText(const CString& text) {
    // Only a numeric text is cut; a plain edit keeps whatever the program writes.
    MySetWindowText(m_bNumeric ? FormatText(text.Left(99)) : text);
}

// Reading can have side effects: a pending edit is confirmed first, which may rewrite the text,
// show the range box and pull the focus here. The flag is lowered before Confirm, so a nested read
// during the box doesn't confirm again.
CString CQEdit::GetWindowText() {
    if (m_bNumeric && m_bModified) {
        m_bModified = FALSE;
        Confirm();
    }
    return FromQString(text());
}

void CQEdit::Confirm() {
    // The box and setFocus below can cause focus events that lead back here; the guard makes such
    // a nested call return at once.
    if (!m_bNumeric || m_inConfirm) return;
    m_inConfirm = true;
    const CString before = FromQString(text());
    const CString formatted = FormatText(before);
    if (formatted != before) MySetWindowText(formatted);
    // The range check takes the text as it stood before formatting, so changes made by formatting
    // don't affect the result.
    if (zintab::IsOutOfRange(before, Limits())) {
        const CString message = zintab::RangeMessage(
            LoadLocalizedString(IDS_ZINTAB_INPUT_RANGE, &zintab::ZintabResources()), Format(),
            Limits());
        zintab::GetPrompter().MessageBox(
            this, message,
            LoadLocalizedString(IDS_ZINTAB_INPUT_OVERFLOW, &zintab::ZintabResources()),
            MB_OK | MB_ICONEXCLAMATION);
        // The rejected entry gives way to the text saved on focus, all selected so that the next
        // character replaces it. With limits 0 and 100 and 42.000 saved, typing 150 ends with
        // 42.000 again.
        MySetWindowText(m_strSaved);
        selectAll();
        setFocus();
    }
    m_inConfirm = false;
}

// Character keys are judged before Qt changes the text; keys without a character, or with Ctrl or
// Alt held, go to QLineEdit. Plain edits take the same path with numericMode false, so a character
// can be refused there too.
void CQEdit::keyPressEvent(QKeyEvent* event) {
    // Up and Down move to the previous and next control, and are used up even where there is none.
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    // 0 means that the key stands for no character. Backspace and Tab are named because their
    // event text is a control character, which isPrint rejects.
    char16_t ch = 0;
    if (event->key() == Qt::Key_Backspace) {
        ch = u'\b';
    } else if (event->key() == Qt::Key_Tab) {
        ch = u'\t';
    } else if (!event->text().isEmpty() && event->text()[0].isPrint()) {
        ch = event->text()[0].unicode();
    }
    if (ch == 0 || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // Caret movement, selection and shortcuts; editing keys other than characters are read-only
        // aware.
        if (m_bReadOnly && (event->key() == Qt::Key_Delete || event == QKeySequence::Paste ||
                            event == QKeySequence::Cut)) {
            zintab::GetPrompter().Beep();
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    zintab::EditState state;
    state.text = FromQString(text());
    // Without a selection both ends equal the caret, which describes an empty range at that place.
    if (hasSelectedText()) {
        state.selStart = selectionStart();
        state.selEnd = selectionEnd();
    } else {
        state.selStart = state.selEnd = cursorPosition();
    }
    zintab::KeyContext context;
    context.readOnly = m_bReadOnly != 0;
    context.numericMode = m_bNumeric != 0;
    context.format = Format();
    const zintab::KeyResult r = zintab::NumericKey(state, ch, context);
    // A later refused key must not hide an earlier edit, so the flag is raised here but not
    // lowered.
    if (r.modified) m_bModified = TRUE;
    // The caret moves before the verdict is carried out, because in the Default case QLineEdit
    // inserts at the caret. A negative value leaves it where it is.
    if (r.caretFirst >= 0) setCursorPosition(r.caretFirst);
    switch (r.verdict) {
        case zintab::KeyVerdict::Refuse:
            zintab::GetPrompter().Beep();
            break;
        case zintab::KeyVerdict::Drop:
            break;
        case zintab::KeyVerdict::Default:
            QLineEdit::keyPressEvent(event);
            break;
        case zintab::KeyVerdict::Rewrite:
            if (r.text != state.text) MySetWindowText(r.text);
            // Set after the text, since MySetWindowText leaves the caret at the end.
            setCursorPosition(r.caret);
            break;
    }
}

void CQEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Raised even though nothing has been typed yet, so leaving the field runs Confirm on
    // untouched text as well.
    m_bModified = TRUE;
    m_strSaved = FromQString(text());
    if (m_bNumeric) m_strSaved = zintab::SavedTextOnFocus(m_strSaved, Format(), Limits());
}

// If GetWindowText has already confirmed and nothing was edited since, the flag is down and the
// text isn't confirmed a second time.
void CQEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (m_bModified) {
        m_bModified = FALSE;
        Confirm();
    }
}

// The base handler, which selects a single word, isn't called, so the whole text stays selected.
void CQEdit::mouseDoubleClickEvent(QMouseEvent*) {
    setFocus();
    selectAll();
}

int CQComboBox::AddString(const CString& text, DWORD itemData) {
    addItem(ToQString(text), static_cast<uint>(itemData));
    return count() - 1;
}

// The first match wins when items share the same data. An item without data reads as 0, so a
// search for 0 can find it.
int CQComboBox::DataToIndex(DWORD itemData) const {
    for (int i = 0; i < count(); ++i) {
        if (IndexToData(i) == itemData) return i;
    }
    return -1;
}

int CQComboBox::STRToIndex(const CString& text) const {
    // As the platform's exact search from after item 0: item 1 first, item 0 last; case ignored.
    const QString wanted = ToQString(text);
    // The modulo wraps the last step to item 0: three items are tried in the order 1, 2, 0. An
    // empty list skips the loop, so there is no division by zero.
    for (int k = 1; k <= count(); ++k) {
        const int i = k % count();
        if (itemText(i).compare(wanted, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

// 0 is returned for a bad index and also for an item whose data is 0; a caller that must tell them
// apart has to check the index.
DWORD CQComboBox::IndexToData(int index) const {
    if (index < 0 || index >= count()) return 0;
    return static_cast<DWORD>(itemData(index).toUInt());
}

CString CQComboBox::IndexToSTR(int index) const {
    if (index < 0 || index >= count()) return CString();
    return FromQString(itemText(index));
}

void CQComboBox::RemoveAll() {
    for (int n = count(); n > 0; --n) removeItem(0);
}

// Changing the parent hides a widget, so show comes last. The id is kept as the object name in
// decimal.
BOOL CQListBox::Create(QWidget* parent, const QRect& rect, UINT nID, bool single) {
    setParent(parent);
    setGeometry(rect);
    setObjectName(QString::number(nID));
    setSelectionMode(single ? QAbstractItemView::SingleSelection
                            : QAbstractItemView::ExtendedSelection);
    show();
    return TRUE;
}

// The selection can move up only while the first item isn't part of it. The count test comes first
// because item(0) is null in an empty list.
BOOL CQListBox::CanMoveUp() const {
    if (selectionMode() == QAbstractItemView::SingleSelection || count() == 0) return FALSE;
    return !selectedItems().isEmpty() && !item(0)->isSelected() ? TRUE : FALSE;
}

// The last item is the barrier here: of three items, selecting 1 and 2 gives FALSE, selecting 0
// and 1 gives TRUE.
BOOL CQListBox::CanMoveDown() const {
    if (selectionMode() == QAbstractItemView::SingleSelection || count() == 0) return FALSE;
    return !selectedItems().isEmpty() && !item(count() - 1)->isSelected() ? TRUE : FALSE;
}

// Without redraw the new title is stored and appears at the next paint.
void CQHelpStatic::SetTitle(const CString& title, BOOL redraw) {
    m_strTitle = title;
    if (redraw) update(GetTitleRect());
}

void CQHelpStatic::SetContext(const CString& context, BOOL redraw) {
    m_strContext = context;
    if (redraw) update(GetContextRect());
}

// Leaves 9 pixels on the left and 40 on the right, so a width of 200 gives 151. The clamp keeps a
// panel narrower than 49 pixels from getting a negative width.
QRect CQHelpStatic::GetTitleRect() const {
    const QRect r = rect();
    return QRect(r.left() + 9, r.top() + 4, std::max(0, r.width() - 9 - 40), 18);
}

QRect CQHelpStatic::GetContextRect() const {
    return rect().adjusted(26, 18, -40, -6);
}

// The text positions come from the virtual rectangle methods that the setters also pass to update,
// so an override moves the drawing and the repainted area together.
void CQHelpStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, Qt::white);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(r.left(), r.bottom() - 2, r.right() - 1, r.bottom() - 2);
    const QFont base = parentWidget() != nullptr ? parentWidget()->font() : font();
    QFont bold = base;
    bold.setWeight(QFont::Bold);
    painter.setPen(Qt::black);
    painter.setFont(bold);
    painter.drawText(GetTitleRect(), Qt::AlignLeft | Qt::AlignTop, ToQString(m_strTitle));
    painter.setFont(base);
    painter.drawText(GetContextRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     ToQString(m_strContext));
}

CQHtmlView::CQHtmlView(QWidget* parent) : QTextBrowser(parent) {
    // With this off, a clicked link is only signalled and the view doesn't navigate to it.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

BOOL CQHtmlView::Create(QWidget* parent, const QRect& rect, UINT nID) {
    setParent(parent);
    setGeometry(rect);
    setObjectName(QString::number(nID));
    setHtml(QString());
    show();
    return TRUE;
}

// Takes the markup itself, not an address, unlike QTextBrowser::setSource, whose name differs only
// in case.
void CQHtmlView::SetSource(const CString& html) {
    setHtml(ToQString(html));
}

// An invalid variant means that there is no data. Type and address are ignored, so web, file and
// qrc addresses are treated alike.
QVariant CQHtmlView::loadResource(int, const QUrl&) {
    return QVariant();
}

// An id sent while forwarding is off is dropped, not kept for later.
void CQTabCtrl::SendCommand(UINT id) {
    if (m_bForward) emit command(id);
}
