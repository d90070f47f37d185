/*
 * Edits page HTML as plain text, with colouring, search, replace and its own undo handling. Text
 * enters through ToEditor, which maps each page line to one editor block, and leaves through
 * GetViewText, which maps the blocks back and joins them with the remembered line end. Both
 * dialogs search through the view's FindText, which selects the hit and records the settings for
 * F3; only ReplaceAll walks the document itself. Positions kept between calls, such as the replace
 * range and the paste selections, are document offsets and hold only while the text before them is
 * unchanged.
 */
#include "ocx/formeditor/SourceView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ocx/formeditor/Lumira.h"
#include "ocx/formeditor/core/HtmlColouring.h"
#include "ocx/formeditor/core/SourceLines.h"
#include "platform/config/Profile.h"

namespace lumira {

namespace {

constexpr UINT IDD_FIND = 8601;
constexpr UINT IDD_REPLACE = 8602;

QString Text(UINT id) {
    return ToQString(LoadFormString(id));
}

// A named system colour follows the given palette; kNone leaves the switch and uses the fixed r,
// g, b values.
QColor ToColour(const ColourSpec& colour, const QPalette& palette) {
    switch (colour.system) {
        case SystemColour::kWindow:
            return palette.color(QPalette::Base);
        case SystemColour::kWindowText:
            return palette.color(QPalette::Text);
        case SystemColour::kScrollBar:
            return palette.color(QPalette::Mid);
        case SystemColour::kButtonFace:
            return palette.color(QPalette::Button);
        case SystemColour::kNone:
            break;
    }
    return QColor(colour.r, colour.g, colour.b);
}

// The view points into the string's own buffer, so it must not outlive the string or be used after
// the string changes. A temporary is fine only within the same full expression, as in GetViewText.
std::u16string_view View(const QString& s) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                               static_cast<std::size_t>(s.size()));
}

QString FromView(std::u16string_view s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// The editor's form of a page text: lines at the text's own line end, other breaks mapped.
QString ToEditor(const CString& text) {
    // Breaks go between lines, not after them: the lines "a" and "b" give "a\nb". Each "\n" starts
    // a new block in the editor, so page lines and blocks match one to one.
    QString out;
    bool first = true;
    for (const std::u16string& line : SplitLines(text.View(), LineEndOf(text.View()))) {
        if (!first) out += QChar(u'\n');
        first = false;
        out += FromView(ToDisplayLine(line));
    }
    return out;
}

QTextDocument::FindFlags Flags(const SearchSettings& s) {
    QTextDocument::FindFlags flags;
    if (s.matchCase) flags |= QTextDocument::FindCaseSensitively;
    if (s.wholeWord) flags |= QTextDocument::FindWholeWords;
    if (s.up) flags |= QTextDocument::FindBackward;
    return flags;
}

}  // namespace

// ---- colouring -------------------------------------------------------------------------------

CHtmlHighlighter::CHtmlHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

// The parser works on the page's characters, while formats apply to the displayed ones, so the
// shown line is converted back, parsed, and the results are mapped through DisplayPositions. The
// parser's state at the end of a line travels to the next one as Qt's block state.
void CHtmlHighlighter::highlightBlock(const QString& text) {
    const int previous = previousBlockState();
    // Qt reports -1 when there is no previous block or it has no state yet; parsing then starts
    // from 0. A cookie must therefore fit in a non-negative int.
    const auto cookie = previous < 0 ? 0u : static_cast<std::uint32_t>(previous);
    const std::u16string_view shown = View(text);
    const std::u16string line = FromDisplayLine(shown);
    const std::vector<int> at = DisplayPositions(shown);
    std::vector<TextBlock> blocks;
    const std::uint32_t next = ParseHtmlLine(cookie, line, &blocks);
    const QPalette palette = QApplication::palette();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // A colour block runs to the start of the next one, and the last to the end of the line.
        // With starts mapped to 0 and 5 in a line of 12, the runs are 0 to 5 and 5 to 12.
        const int from = at[static_cast<std::size_t>(blocks[i].charPos)];
        const int to = i + 1 < blocks.size() ? at[static_cast<std::size_t>(blocks[i + 1].charPos)]
                                             : static_cast<int>(shown.size());
        // Two blocks may start at the same place; the empty run between them is skipped.
        if (to <= from) continue;
        QTextCharFormat format;
        format.setForeground(ToColour(GetColor(blocks[i].colorIndex), palette));
        format.setBackground(ToColour(GetBackColor(blocks[i].colorIndex), palette));
        setFormat(from, to - from, format);
    }
    // When this value differs from the block's earlier state, Qt highlights the next block too, so
    // opening a comment recolours the lines after it as far as needed.
    setCurrentBlockState(static_cast<int>(next));
}

// ---- Find ------------------------------------------------------------------------------------

CFindDialog::CFindDialog(CQSourceView* view, const SearchSettings& settings)
    : CQDialog(IDD_FIND, view),
      m_view(view),
      m_findWhat(new QLineEdit(this)),
      m_wholeWord(new QCheckBox(Text(text::kWholeWord), this)),
      m_matchCase(new QCheckBox(Text(text::kMatchCase), this)),
      m_up(new QRadioButton(Text(text::kUp), this)),
      m_down(new QRadioButton(Text(text::kDown), this)),
      m_findNext(new QPushButton(Text(text::kFindNext), this)) {
    setWindowTitle(Text(text::kFindTitle));
    m_findWhat->setText(ToQString(settings.findWhat));
    m_wholeWord->setChecked(settings.wholeWord);
    m_matchCase->setChecked(settings.matchCase);
    (settings.up ? m_up : m_down)->setChecked(true);
    // The layout moves both radio buttons into the group box, where, as siblings, they exclude
    // each other.
    auto* direction = new QGroupBox(Text(text::kDirection), this);
    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(m_up);
    directionLayout->addWidget(m_down);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Text(text::kFindWhat), this), 0, 0);
    grid->addWidget(m_findWhat, 0, 1);
    grid->addWidget(m_findNext, 0, 2);
    grid->addWidget(m_wholeWord, 1, 0, 1, 2);
    grid->addWidget(cancel, 1, 2);
    grid->addWidget(m_matchCase, 2, 0);
    grid->addWidget(direction, 2, 1);
    m_findNext->setDefault(true);
    connect(m_findWhat, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
    connect(m_findNext, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // The edit was filled before textChanged was connected, so the button's first state has to be
    // set by hand.
    UpdateOk();
}

BOOL CFindDialog::OnInitDialog() {
    UpdateOk();
    return TRUE;
}

void CFindDialog::UpdateOk() {
    m_findNext->setEnabled(!m_findWhat->text().isEmpty());
}

SearchSettings CFindDialog::Settings() const {
    SearchSettings s;
    s.findWhat = FromQString(m_findWhat->text());
    s.wholeWord = m_wholeWord->isChecked();
    s.matchCase = m_matchCase->isChecked();
    s.up = m_up->isChecked();
    return s;
}

// A hit closes the dialog and leaves the match selected in the view. After a miss, which FindText
// has already reported, it stays open for another try.
void CFindDialog::FindNext() {
    if (m_findWhat->text().isEmpty()) return;
    if (m_view->FindText(Settings())) accept();
}

// ---- Replace ---------------------------------------------------------------------------------

CReplaceDialog::CReplaceDialog(CQSourceView* view, const SearchSettings& settings,
                               bool hasSelection)
    : CQDialog(IDD_REPLACE, view),
      m_view(view),
      m_findWhat(new QLineEdit(this)),
      m_replaceWith(new QLineEdit(this)),
      m_wholeWord(new QCheckBox(Text(text::kWholeWord), this)),
      m_matchCase(new QCheckBox(Text(text::kMatchCase), this)),
      m_selection(new QRadioButton(Text(text::kSelection), this)),
      m_wholeFile(new QRadioButton(Text(text::kWholeFile), this)) {
    setWindowTitle(Text(text::kReplaceTitle));
    m_findWhat->setText(ToQString(settings.findWhat));
    m_replaceWith->setText(ToQString(settings.replaceWith));
    m_wholeWord->setChecked(settings.wholeWord);
    m_matchCase->setChecked(settings.matchCase);
    m_selection->setEnabled(hasSelection);
    (hasSelection ? m_selection : m_wholeFile)->setChecked(true);
    // The range is recorded now because every hit replaces the view's selection. Without a
    // selection m_blockEnd stays -1, and the disabled radio button keeps inSelection false.
    if (hasSelection) {
        const QTextCursor cursor = view->textCursor();
        m_blockStart = cursor.selectionStart();
        m_blockEnd = cursor.selectionEnd();
    }
    auto* scope = new QGroupBox(Text(text::kReplaceIn), this);
    auto* scopeLayout = new QVBoxLayout(scope);
    scopeLayout->addWidget(m_selection);
    scopeLayout->addWidget(m_wholeFile);
    auto* findNext = new QPushButton(Text(text::kFindNext), this);
    auto* replace = new QPushButton(Text(text::kReplace), this);
    auto* replaceAll = new QPushButton(Text(text::kReplaceAll), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Text(text::kFindWhat), this), 0, 0);
    grid->addWidget(m_findWhat, 0, 1);
    grid->addWidget(findNext, 0, 2);
    grid->addWidget(new QLabel(Text(text::kReplaceWith), this), 1, 0);
    grid->addWidget(m_replaceWith, 1, 1);
    grid->addWidget(replace, 1, 2);
    grid->addWidget(m_wholeWord, 2, 0, 1, 2);
    grid->addWidget(replaceAll, 2, 2);
    grid->addWidget(m_matchCase, 3, 0);
    grid->addWidget(scope, 3, 1);
    grid->addWidget(cancel, 3, 2);
    // The buttons are captured by value, as the lambda outlives the constructor's locals; the
    // dialog owns the buttons themselves.
    auto enable = [this, findNext, replace, replaceAll] {
        const bool any = !m_findWhat->text().isEmpty();
        for (QPushButton* b : {findNext, replace, replaceAll}) b->setEnabled(any);
    };
    connect(m_findWhat, &QLineEdit::textChanged, this, enable);
    enable();
    connect(findNext, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(replace, &QPushButton::clicked, this, [this] { Replace(); });
    connect(replaceAll, &QPushButton::clicked, this, [this] { ReplaceAll(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// The dialog has no direction choice, so up keeps its default of false and searches run forward.
SearchSettings CReplaceDialog::Settings() const {
    SearchSettings s;
    s.findWhat = FromQString(m_findWhat->text());
    s.replaceWith = FromQString(m_replaceWith->text());
    s.wholeWord = m_wholeWord->isChecked();
    s.matchCase = m_matchCase->isChecked();
    s.inSelection = m_selection->isChecked();
    return s;
}

void CReplaceDialog::FindNext() {
    const SearchSettings s = Settings();
    if (s.findWhat.IsEmpty()) return;
    // m_found tells Replace that the view's selection is a hit of this dialog and not the text the
    // user had selected before.
    m_found = s.inSelection ? m_view->FindText(s, m_blockStart, m_blockEnd) : m_view->FindText(s);
}

// Replaces the current hit, if there is one, then moves on to the next. The first press after
// opening therefore only finds, and the user sees the match before it is changed.
void CReplaceDialog::Replace() {
    const SearchSettings s = Settings();
    QTextCursor cursor = m_view->textCursor();
    if (m_found && cursor.hasSelection()) {
        // Measured before insertText, which drops the selection. The difference moves the range's
        // end: replacing "cat" with "horse" in a range ending at 20 moves the end to 22.
        const int before = cursor.selectedText().size();
        cursor.insertText(m_replaceWith->text());
        // textCursor() returned a copy, so the view's caret is set explicitly. It lands after the
        // replacement, and the next search goes on from there.
        m_view->setTextCursor(cursor);
        if (s.inSelection && m_blockEnd >= 0)
            m_blockEnd += static_cast<int>(m_replaceWith->text().size()) - before;
    }
    FindNext();
}

// Replaces forward from the start of the range or the file, moving a separate cursor so that the
// view's selection is not used. The range's start can stay fixed because each edit happens at or
// after it.
void CReplaceDialog::ReplaceAll() {
    const SearchSettings s = Settings();
    if (s.findWhat.IsEmpty()) return;
    QTextDocument* document = m_view->document();
    const int start = s.inSelection ? m_blockStart : 0;
    QTextCursor edit(document);
    // An edit block belongs to the whole document, so the changes made through the other cursor
    // also join this one undo step.
    edit.beginEditBlock();
    QTextCursor hit(document);
    hit.setPosition(start);
    SearchSettings forward = s;
    forward.up = false;
    for (;;) {
        // After insertText the cursor stands behind the new text, so replaced text is not searched
        // again: turning "a" into "aa" still comes to an end.
        hit = document->find(ToQString(s.findWhat), hit, Flags(forward));
        if (hit.isNull()) break;
        // Compared with the end as already shifted by earlier replacements. In a range 10 to 20,
        // two changes of "ab" into "abcd" move the end to 24.
        if (s.inSelection && m_blockEnd >= 0 && hit.selectionEnd() > m_blockEnd) break;
        const int before = static_cast<int>(hit.selectedText().size());
        hit.insertText(m_replaceWith->text());
        if (s.inSelection && m_blockEnd >= 0)
            m_blockEnd += static_cast<int>(m_replaceWith->text().size()) - before;
    }
    edit.endEditBlock();
    // The view's selection no longer stands for a hit, so the next Replace has to search first.
    m_found = false;
}

// ---- view ------------------------------------------------------------------------------------

CQSourceView::CQSourceView(QWidget* parent)
    : QPlainTextEdit(parent), m_highlighter(new CHtmlHighlighter(document())) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    // The highlighter needs no cleanup here, since the document is its parent and deletes it. Undo
    // and redo availability are both passed on as one signal, whose receivers ask CanUndo and
    // CanRedo.
    connect(document(), &QTextDocument::undoAvailable, this,
            [this] { emit commandStateChanged(); });
    connect(document(), &QTextDocument::redoAvailable, this,
            [this] { emit commandStateChanged(); });
}

CQSourceView::~CQSourceView() = default;

CString CQSourceView::GetViewText() const {
    std::vector<std::u16string> lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines.push_back(FromDisplayLine(View(block.text())));
    return CString(JoinLines(lines, m_lineEnd));
}

void CQSourceView::SetViewText(const CString& text, BOOL force) {
    // The comparison uses the line end still in force, so it has to come before m_lineEnd is
    // changed.
    if (!force && GetViewText() == text) return;
    m_lineEnd = LineEndOf(text.View());
    setPlainText(ToEditor(text));
    document()->clearUndoRedoStacks();
    // The keys are undo step counts, which mean nothing once the history starts again.
    m_pasteSelections.clear();
    moveCursor(QTextCursor::Start);
    emit commandStateChanged();
}

// Finds the common start and end of the two texts and replaces only what lies between. For "abcd"
// to "abXd", head is 2 and tail is 1, so just position 2 to 3 is replaced with "X".
void CQSourceView::ReplaceText(const CString& text) {
    // Built from the blocks because toPlainText turns some characters, such as no-break spaces,
    // into others. One "\n" per block break also makes each index equal to a document position.
    QString now;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        now += (block == document()->begin() ? QString() : QStringLiteral("\n")) + block.text();
    const QString after = ToEditor(text);
    qsizetype head = 0;
    while (head < now.size() && head < after.size() && now[head] == after[head]) ++head;
    // The tail is limited to what the head left over, so the two cannot overlap. For "aa" to
    // "aaa", head is 2 and tail 0, and one "a" is inserted at the end.
    qsizetype tail = 0;
    while (tail < now.size() - head && tail < after.size() - head &&
           now[now.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    // Equal texts leave the caret and the undo history alone.
    if (head == now.size() && head == after.size()) return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.setPosition(static_cast<int>(head));
    cursor.setPosition(static_cast<int>(now.size() - tail), QTextCursor::KeepAnchor);
    cursor.insertText(after.mid(head, after.size() - tail - head));
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void CQSourceView::PasteText(const CString& text) {
    // Edits through a cursor ignore the widget's read-only state, so it is checked here.
    if (isReadOnly()) return;
    QTextCursor cursor = textCursor();
    // Anchor and position are kept in that order, so undo also restores the direction of the
    // selection.
    const std::pair<int, int> selection{cursor.anchor(), cursor.position()};
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    cursor.insertText(ToEditor(text));
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    // Undoing this step brings the selection back.
    const int step = document()->availableUndoSteps();
    // Entries at this count or above belong to steps that were undone and that this paste has just
    // discarded. If 3 steps remain before a paste, it becomes step 4 and replaces whatever was
    // stored from 4 up.
    m_pasteSelections.erase(m_pasteSelections.lower_bound(step), m_pasteSelections.end());
    m_pasteSelections[step] = selection;
}

BOOL CQSourceView::CanUndo() const {
    return document()->isUndoAvailable() ? TRUE : FALSE;
}

BOOL CQSourceView::CanRedo() const {
    return document()->isRedoAvailable() ? TRUE : FALSE;
}

void CQSourceView::OnEditUndo() {
    if (!CanUndo()) return;
    // Looked up before undo(), which lowers the step count. The stored positions fit the text as
    // it was before the paste, so they are applied only afterwards.
    const auto paste = m_pasteSelections.find(document()->availableUndoSteps());
    undo();
    if (paste != m_pasteSelections.end()) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(paste->second.first);
        cursor.setPosition(paste->second.second, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    viewport()->update();
}

void CQSourceView::OnEditRedo() {
    if (CanRedo()) redo();
    viewport()->update();
}

// Find and Replace have separate sections, so neither overwrites the other's values. Direction and
// scope are not stored and come back as false.
SearchSettings CQSourceView::LoadSettings(bool replace) {
    const tessaron::Profile profile(UserProfilePath());
    const CString section = replace ? u"CrystalEdit\\Replace" : u"CrystalEdit\\Find";
    SearchSettings s;
    s.matchCase = profile.GetInt(section, u"MatchCase", 0) != 0;
    s.wholeWord = profile.GetInt(section, u"WholeWord", 0) != 0;
    s.findWhat = profile.GetString(section, u"FindWhat");
    if (replace) s.replaceWith = profile.GetString(section, u"ReplaceWith");
    return s;
}

void CQSourceView::SaveSettings(const SearchSettings& s, bool replace) {
    const CString section = replace ? u"CrystalEdit\\Replace" : u"CrystalEdit\\Find";
    std::vector<tessaron::ProfileValue> values{{section, u"MatchCase", s.matchCase ? u"1" : u"0"},
                                               {section, u"WholeWord", s.wholeWord ? u"1" : u"0"},
                                               {section, u"FindWhat", s.findWhat}};
    if (replace) values.push_back({section, u"ReplaceWith", s.replaceWith});
    tessaron::Profile(UserProfilePath()).WriteValues(values);
}

bool CQSourceView::FindText(const SearchSettings& settings, int blockStart, int blockEnd) {
    QTextCursor from = textCursor();
    // After a miss, one search starts from the far end: the start of the text going forward, the
    // end going up. This is how repeated searches wrap round.
    if (m_restartAtTop) {
        from.movePosition(settings.up ? QTextCursor::End : QTextCursor::Start);
        m_restartAtTop = false;
    } else if (blockEnd >= 0 && from.position() < blockStart) {
        from.setPosition(blockStart);
    }
    const QTextCursor hit = document()->find(ToQString(settings.findWhat), from, Flags(settings));
    // Recorded before the outcome is known, so F3 repeats a search that missed as well.
    m_lastSearch = settings;
    m_searched = true;
    // A hit has to lie wholly inside the range: with 10 to 20, a hit from 18 to 21 counts as a
    // miss. A negative blockEnd accepts any hit.
    const bool inside =
        !hit.isNull() &&
        (blockEnd < 0 || (hit.selectionStart() >= blockStart && hit.selectionEnd() <= blockEnd));
    if (!inside) {
        CString text = LoadFormString(text::kNotFound);
        text.Replace(CString(u"%s"), settings.findWhat);
        ShowMessageBox(text, MB_OK | MB_ICONINFORMATION);
        m_restartAtTop = true;
        return false;
    }
    setTextCursor(hit);
    ensureCursorVisible();
    return true;
}

void CQSourceView::OnEditFind() {
    SearchSettings start = m_searched ? m_lastSearch : LoadSettings(false);
    const QTextCursor cursor = textCursor();
    // Only a selection within one line is offered as search text, because a longer one would
    // contain block separators, and a document search matches within a single block.
    if (cursor.hasSelection() && cursor.block().contains(cursor.selectionStart()) &&
        cursor.block().contains(cursor.selectionEnd()))
        start.findWhat = FromQString(cursor.selectedText());
    CFindDialog dialog(this, start);
    dialog.DoModal();
    // Cancel keeps what was typed, too.
    m_lastSearch = dialog.Settings();
    m_searched = true;
    SaveSettings(m_lastSearch, false);
}

void CQSourceView::OnEditReplace() {
    const SearchSettings start = LoadSettings(true);
    CReplaceDialog dialog(this, start, textCursor().hasSelection());
    dialog.DoModal();
    // Saved however the dialog was closed, so cancelled input returns next time.
    SaveSettings(dialog.Settings(), true);
}

void CQSourceView::OnEditRepeat() {
    // Passes no range, so F3 covers the whole text even after a search within a selection.
    if (m_searched && !m_lastSearch.findWhat.IsEmpty()) FindText(m_lastSearch);
}

void CQSourceView::keyPressEvent(QKeyEvent* event) {
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    if (ctrl && event->key() == Qt::Key_F) {
        OnEditFind();
    } else if (ctrl && event->key() == Qt::Key_H) {
        OnEditReplace();
    } else if (event->key() == Qt::Key_F3) {
        // Undo and redo are caught before the base class, whose own handling would call undo()
        // directly and not bring back the selection a paste replaced.
        OnEditRepeat();
    } else if (event->matches(QKeySequence::Undo)) {
        OnEditUndo();
    } else if (event->matches(QKeySequence::Redo)) {
        OnEditRedo();
    } else if (event->matches(QKeySequence::Paste)) {
        insertFromMimeData(
            QApplication::clipboard() != nullptr ? QApplication::clipboard()->mimeData() : nullptr);
    } else {
        QPlainTextEdit::keyPressEvent(event);
    }
}

void CQSourceView::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || !source->hasText()) return;
    // Clipboard text breaks lines with LF or CR LF; each is a line end here.
    QString text = source->text();
    // Folding CR LF to LF first keeps the second step from producing CR CR LF: "a\r\nb\nc" becomes
    // "a\nb\nc", then "a\r\nb\r\nc". PasteText then gets one kind of line end.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    PasteText(FromQString(text));
}

}  // namespace lumira
