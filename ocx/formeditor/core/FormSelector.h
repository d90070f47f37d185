// Which page the form editor holds, and the switch to another one: the open page is saved
// before another is loaded while its shape is still listed, and a page becomes the open one only
// once it has loaded. The editor and the server's form store stand behind interfaces, so the rule
// runs without windows and without a server.
//
// Thread safety: none; the designer's one thread.
#pragma once

#include <functional>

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
};

// The server's form files. Both throw CBPException.
class IFormStore {
public:
    virtual ~IFormStore() = default;
    virtual CString Open(const CForm& form) = 0;
    virtual void Save(const CForm& form, const CString& text) = 0;
};

class CFormSelector {
public:
    using HasShape = std::function<bool(const CString& shape)>;
    using Report = std::function<void(const CBPException&)>;

    // `hasShape` asks the form-state pane whether it still lists a shape; `report` shows an
    // error to the user.
    CFormSelector(IFormEditor& editor, IFormStore& store, HasShape hasShape, Report report);

    // Switches to another page: nothing when it is the open one (names without regard to case);
    // else saves the open page (while its shape is listed) and loads the new one. FALSE after a
    // reported error, which leaves the open page as it was.
    BOOL SelectForm(const CString& category, LONG version, const CString& shape);
    // Both throw CBPException; SaveForm does nothing while no page is open.
    void LoadForm(const CString& category, LONG version, const CString& shape);
    void SaveForm();
    // SaveForm with its error reported: FALSE then.
    BOOL TrySaveForm();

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
    HasShape m_hasShape;
    Report m_report;
    CForm m_current;  // version -1 and empty names: none open
};

}  // namespace lumira
