// Which page the form editor holds, whether it has unsaved changes, and the switch to another
// one: a changed page is saved before another is loaded while its shape is still listed (else the
// administrator is asked), a page becomes the open one only once it has loaded, and nothing
// changed is dropped without a question. The editor, the server's form store and the questions
// stand behind interfaces, so the rules run without windows and without a server.
//
// Thread safety: none; the designer's one thread.
#pragma once

#include <functional>
#include <vector>

#include "foundation/client/Form.h"
#include "foundation/records/BPException.h"

namespace lumira {

using tessaron::client::CForm;

// The editor of the current mode (design or source).
class IFormEditor {
public:
    virtual ~IFormEditor() = default;
    // The page text the editor shows (its serialisation in design mode).
    virtual CString GetFormSource() = 0;
    virtual void SetFormSource(const CString& text) = 0;
    // Server script blocks of the loaded page that an edit removed (they would not be saved).
    virtual std::vector<CString> RemovedBlocks() { return {}; }
};

// The server's form files. Both throw CBPException.
class IFormStore {
public:
    virtual ~IFormStore() = default;
    virtual CString Open(const CForm& form) = 0;
    virtual void Save(const CForm& form, const CString& text) = 0;
};

enum class SaveChoice { kYes, kNo, kCancel };

// What the administrator is asked, and where errors are shown.
class IFormQuestions {
public:
    virtual ~IFormQuestions() = default;
    // The page has unsaved changes and would close: save them, drop them, or keep the page open.
    virtual SaveChoice AskSaveChanges(const CForm& form) = 0;
    // A save would store the page without these server script blocks: true to save anyway.
    virtual bool SaveWithoutBlocks(const std::vector<CString>& blocks) = 0;
    virtual void Report(const CBPException& error) = 0;
};

class CFormSelector {
public:
    CFormSelector(IFormEditor& editor, IFormStore& store, IFormQuestions& questions);

    // Switches to another page: nothing when it is the open one (names without regard to case);
    // else a changed open page is asked about (Yes saves it, No drops the changes) and the new
    // one loaded. FALSE after a reported error, a declined save or Cancel, which leave the open
    // page as it was.
    BOOL SelectForm(const CString& category, LONG version, const CString& shape);
    // Before the open page closes (another category or version, the host closing): TRUE when it
    // may, asking about unsaved changes: Yes saves (FALSE when that fails or is declined), No
    // drops them, Cancel keeps the page.
    BOOL LeavePage();
    // Throws CBPException.
    void LoadForm(const CString& category, LONG version, const CString& shape);
    // Throws CBPException; false when the administrator declined to save without removed server
    // script. Nothing is sent while no page is open.
    bool SaveForm();
    // SaveForm with its error reported: FALSE then, and when declined.
    BOOL TrySaveForm();
    // The editor's page differs from what was last loaded or saved (throws CBPException).
    bool IsModified();
    // The page text as last loaded or saved.
    const CString& SavedText() const { return m_saved; }

    // No page is open any more (the host connects to another server): the editor is emptied and
    // nothing of the page is saved or asked about.
    void Forget();

    // The form-state pane renamed a shape: the open page follows its new name.
    void ShapeRenamed(const CString& category, LONG version, const CString& oldName,
                      const CString& newName);
    // The form-state pane deleted a shape: when it is the open page, the page is forgotten and
    // never saved back.
    void ShapeDeleted(const CString& category, LONG version, const CString& shape);

    const CForm& Current() const { return m_current; }

private:
    bool IsCurrent(const CString& category, LONG version, const CString& shape) const;

    IFormEditor& m_editor;
    IFormStore& m_store;
    IFormQuestions& m_questions;
    CForm m_current;  // version -1 and empty names: none open
    CString m_saved;
};

}  // namespace lumira
