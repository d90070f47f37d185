// CQSourceView: the source half of the form editor, a plain-text editor over the page's HTML with
// the page colouring (ParseHtmlLine on the page's own characters), Find (8601) and Replace (8602)
// whose last values live in the per-user profile ("CrystalEdit\Find", "CrystalEdit\Replace"),
// undo and redo over the designer's commands, and pastes that undo in one step.
//
// Lines end at CR LF, or at LF alone in a page that breaks its lines so; other breaks stay inside
// their line (SourceLines.h maps them for the editor), so a text comes back from GetViewText
// exactly as SetViewText got it.
//
// Everything here runs on the GUI thread.
#pragma once

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <map>
#include <utility>

#include "ocx/formeditor/core/SourceLines.h"
#include "platform/text/String.h"
#include "ui/Dialogs.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace lumira {

class CHtmlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit CHtmlHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;
};

// What a search looks for; kept by the view for F3 and in the profile between runs.
struct SearchSettings {
    CString findWhat;
    CString replaceWith;
    bool matchCase = false;
    bool wholeWord = false;
    bool up = false;
    bool inSelection = false;
};

class CQSourceView;

// Find (8601): text, whole word, case, direction; Find Next searches from the caret.
class CFindDialog : public CQDialog {
    Q_OBJECT
public:
    CFindDialog(CQSourceView* view, const SearchSettings& settings);
    SearchSettings Settings() const;
    QLineEdit* FindEdit() const { return m_findWhat; }
    QPushButton* FindNextButton() const { return m_findNext; }
    void FindNext();

protected:
    BOOL OnInitDialog() override;

private:
    void UpdateOk();
    CQSourceView* m_view;
    QLineEdit* m_findWhat;
    QCheckBox* m_wholeWord;
    QCheckBox* m_matchCase;
    QRadioButton* m_up;
    QRadioButton* m_down;
    QPushButton* m_findNext;
};

// Replace (8602): text, replacement, whole word, case, in the selection or the whole file.
class CReplaceDialog : public CQDialog {
    Q_OBJECT
public:
    CReplaceDialog(CQSourceView* view, const SearchSettings& settings, bool hasSelection);
    SearchSettings Settings() const;
    QLineEdit* FindEdit() const { return m_findWhat; }
    QLineEdit* ReplaceEdit() const { return m_replaceWith; }
    QRadioButton* SelectionButton() const { return m_selection; }
    void FindNext();
    void Replace();
    void ReplaceAll();

private:
    CQSourceView* m_view;
    QLineEdit* m_findWhat;
    QLineEdit* m_replaceWith;
    QCheckBox* m_wholeWord;
    QCheckBox* m_matchCase;
    QRadioButton* m_selection;
    QRadioButton* m_wholeFile;
    int m_blockStart = 0;
    int m_blockEnd = -1;  // -1: the whole file
    bool m_found = false;
};

class CQSourceView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kUndoSteps = 1024;

    explicit CQSourceView(QWidget* parent = nullptr);
    ~CQSourceView() override;

    // The whole text, lines joined with the line end of the text last set (CR LF at first).
    CString GetViewText() const;
    // Replaces the text when `force` or when it differs; else caret, selection and undo history
    // stay as they are. A replaced text starts a new undo history.
    void SetViewText(const CString& text, BOOL force);
    // Makes the text this one by changing only the part that differs, as one undo step (the
    // caret goes after the change).
    void ReplaceText(const CString& text);
    // Inserts a page text (lines at its own line end) at the caret in place of the selection, as
    // one undo step; the caret goes after it.
    void PasteText(const CString& text);

    BOOL CanUndo() const;
    BOOL CanRedo() const;
    void OnEditUndo();
    void OnEditRedo();

    // Find (Ctrl+F), Replace (Ctrl+H), Find Next (F3).
    void OnEditFind();
    void OnEditReplace();
    void OnEditRepeat();

    // One search from the caret (or the start of the selection when searching up); a hit is
    // selected. A miss shows "not found" and the next search starts at the top. Within
    // [blockStart, blockEnd) only when blockEnd >= 0.
    bool FindText(const SearchSettings& settings, int blockStart = 0, int blockEnd = -1);
    const SearchSettings& LastSearch() const { return m_lastSearch; }
    void SetLastSearch(const SearchSettings& settings) { m_lastSearch = settings; }

    static SearchSettings LoadSettings(bool replace);
    static void SaveSettings(const SearchSettings& settings, bool replace);

signals:
    void commandStateChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    CHtmlHighlighter* m_highlighter;
    LineEnd m_lineEnd = LineEnd::kCrLf;
    SearchSettings m_lastSearch;
    bool m_searched = false;
    bool m_restartAtTop = false;
    // The selection each paste replaced, by its undo step.
    std::map<int, std::pair<int, int>> m_pasteSelections;
};

}  // namespace lumira
