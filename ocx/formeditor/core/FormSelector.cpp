/*
 * Tracks the one open page as a pair, its identity in m_current and its baseline text in m_saved,
 * and finds unsaved changes by comparing the editor's text with that baseline. Text travels from
 * the store through LoadForm into the editor, and back through SaveForm; both move the baseline
 * only once the store call has succeeded. SelectForm and LeavePage put the question about unsaved
 * changes in front of those steps and turn a CBPException into a report and FALSE. LoadForm and
 * SaveForm let the exception through, so a direct caller has to handle it. An invalid m_current
 * means no page is open, which turns off both the question and the saving.
 */
#include "ocx/formeditor/core/FormSelector.h"

namespace lumira {

// The three interfaces are kept as references and not owned, so they must outlive the selector.
// m_current starts as a default CForm, so no page is open until the first load.
CFormSelector::CFormSelector(IFormEditor& editor, IFormStore& store, IFormQuestions& questions)
    : m_editor(editor), m_store(store), m_questions(questions) {}

// Shape and category names match without regard to case, but the version must be equal: "orders"
// version 2 is the open page "Orders" version 2, while version 3 is another page.
bool CFormSelector::IsCurrent(const CString& category, LONG version, const CString& shape) const {
    return m_current.Cat.CompareNoCase(category) == 0 && m_current.Version == version &&
           m_current.Shape.CompareNoCase(shape) == 0;
}

// The validity test comes first, so the editor is not read while no page is open and text left in
// it then never counts as a change. Since whole texts are compared, an edit that is taken back by
// hand leaves the page unmodified again.
bool CFormSelector::IsModified() {
    return m_current.IsValid() && m_editor.GetFormSource() != m_saved;
}

BOOL CFormSelector::SelectForm(const CString& category, LONG version, const CString& shape) {
    // Choosing the open page again returns before any question or load, so its unsaved edits stay
    // in the editor.
    if (IsCurrent(category, version, shape)) return TRUE;
    try {
        // IsModified, SaveForm and LoadForm can all throw, so all three run inside this try.
        // Whichever fails, m_current still names the old page.
        if (IsModified()) {
            // A changed page is asked about as it is left, as closing asks: Yes saves it, No
            // drops the changes, Cancel stays on it. Nothing is written without a Yes.
            const SaveChoice choice = m_questions.AskSaveChanges(m_current);
            // No has no branch here: it falls through to the load. m_saved is left alone until
            // that load succeeds, so if it fails the old page still counts as modified and its
            // edits are asked about next time.
            if (choice == SaveChoice::kCancel) return FALSE;
            // SaveForm returns false when the administrator declines to lose removed script
            // blocks. The switch stops there, because loading the new page would discard the edits
            // they chose to keep.
            if (choice == SaveChoice::kYes && !SaveForm()) return FALSE;
        }
        LoadForm(category, version, shape);
    } catch (const CBPException& error) {
        m_questions.Report(error);
        return FALSE;
    }
    return TRUE;
}

// Unlike SelectForm, this loads nothing and leaves m_current set even when it returns TRUE;
// closing or replacing the page is up to the caller.
BOOL CFormSelector::LeavePage() {
    try {
        if (!IsModified()) return TRUE;
        switch (m_questions.AskSaveChanges(m_current)) {
            case SaveChoice::kYes:
                return SaveForm() ? TRUE : FALSE;
            // The baseline moves to the text on the screen without a write to the store, so after
            // a No SavedText returns the dropped edits and not what the store holds.
            case SaveChoice::kNo:
                // Dropped: not asked about again while it stays on the screen.
                m_saved = m_editor.GetFormSource();
                return TRUE;
            // Cancel leaves the switch and shares the final FALSE with a reported error: in both
            // cases the page has to stay open.
            case SaveChoice::kCancel:
                break;
        }
    } catch (const CBPException& error) {
        m_questions.Report(error);
    }
    return FALSE;
}

void CFormSelector::Forget() {
    // The page is dropped before the editor is emptied, so the empty text can't be taken for a
    // change to it or be saved over it.
    m_current = CForm();
    m_editor.SetFormSource(CString());
    // The baseline is read back from the editor instead of being set to an empty string, because
    // in design mode the editor returns its own serialisation, which need not be empty for an
    // empty page.
    m_saved = m_editor.GetFormSource();
}

// Replaces the editor's text without asking about unsaved changes, so callers settle those first,
// as SelectForm does. It also has no check for the open page, so calling it with that page's own
// names reads it from the store again.
void CFormSelector::LoadForm(const CString& category, LONG version, const CString& shape) {
    CForm form;
    form.Cat = category;
    form.Version = version;
    form.Shape = shape;
    // The store is read before anything is changed: if Open throws, the editor, m_current and
    // m_saved still describe the old page together.
    const CString text = m_store.Open(form);
    m_editor.SetFormSource(text);
    m_current = form;
    m_saved = text;
}

// Saves whether or not the page is modified; callers that want to skip an unchanged page test
// IsModified first. True means there is nothing left to hold the caller back, which includes the
// case of no open page.
bool CFormSelector::SaveForm() {
    if (!m_current.IsValid()) return true;  // no page open: nothing to store
    const CString text = m_editor.GetFormSource();
    const std::vector<CString> removed = m_editor.RemovedBlocks();
    // The question comes before the store is touched, so declining leaves both the stored page and
    // the baseline as they were, and the page stays modified.
    if (!removed.empty() && !m_questions.SaveWithoutBlocks(removed)) return false;
    m_store.Save(m_current, text);
    // Reached only when Save has not thrown. After a failed save the old baseline remains, so the
    // edits still count as unsaved and can be saved again.
    m_saved = text;
    return true;
}

BOOL CFormSelector::TrySaveForm() {
    try {
        return SaveForm() ? TRUE : FALSE;
    } catch (const CBPException& error) {
        m_questions.Report(error);
        return FALSE;
    }
}

void CFormSelector::ShapeRenamed(const CString& category, LONG version, const CString& oldName,
                                 const CString& newName) {
    // Only the name changes. The editor's text and the baseline stay, so unsaved edits survive the
    // rename and the next save goes to the new name. Without this step it would still go to the
    // old one.
    if (IsCurrent(category, version, oldName)) m_current.Shape = newName;
}

void CFormSelector::ShapeDeleted(const CString& category, LONG version, const CString& shape) {
    // Clearing m_current is enough to stop a write: IsModified then returns false and SaveForm
    // returns true without calling the store. The editor's text is not cleared here, unlike in
    // Forget.
    if (IsCurrent(category, version, shape)) m_current = CForm();
}

}  // namespace lumira
