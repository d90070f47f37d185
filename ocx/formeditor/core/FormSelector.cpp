#include "ocx/formeditor/core/FormSelector.h"

namespace lumira {

CFormSelector::CFormSelector(IFormEditor& editor, IFormStore& store, HasShape hasShape,
                             Report report)
    : m_editor(editor),
      m_store(store),
      m_hasShape(std::move(hasShape)),
      m_report(std::move(report)) {}

bool CFormSelector::IsCurrent(const CString& category, LONG version, const CString& shape) const {
    return m_current.Cat.CompareNoCase(category) == 0 && m_current.Version == version &&
           m_current.Shape.CompareNoCase(shape) == 0;
}

BOOL CFormSelector::SelectForm(const CString& category, LONG version, const CString& shape) {
    if (IsCurrent(category, version, shape)) return TRUE;
    try {
        if (m_current.IsValid() && m_hasShape(m_current.Shape)) SaveForm();
        LoadForm(category, version, shape);
    } catch (const CBPException& error) {
        m_report(error);
        return FALSE;
    }
    return TRUE;
}

void CFormSelector::LoadForm(const CString& category, LONG version, const CString& shape) {
    CForm form;
    form.Cat = category;
    form.Version = version;
    form.Shape = shape;
    const CString text = m_store.Open(form);
    m_editor.SetFormSource(text);
    m_current = form;
}

void CFormSelector::SaveForm() {
    if (!m_current.IsValid()) return;  // no page open: nothing to store
    const CString text = m_editor.GetFormSource();
    m_store.Save(m_current, text);
}

BOOL CFormSelector::TrySaveForm() {
    try {
        SaveForm();
    } catch (const CBPException& error) {
        m_report(error);
        return FALSE;
    }
    return TRUE;
}

void CFormSelector::ShapeRenamed(const CString& category, LONG version, const CString& oldName,
                                 const CString& newName) {
    if (IsCurrent(category, version, oldName)) m_current.Shape = newName;
}

void CFormSelector::ShapeDeleted(const CString& category, LONG version, const CString& shape) {
    if (IsCurrent(category, version, shape)) m_current = CForm();
}

}  // namespace lumira
