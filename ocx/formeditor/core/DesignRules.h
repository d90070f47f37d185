// The design view's rules over the page's document object (web/formcontrol/core/Dom.h): which
// element the selection names, the properties the attribute pane shows for it and how an edited
// property goes back into the markup, the element templates, the Table menu's row, column and
// cell commands, and the scan for the tables a page binds. They run the same over a browser's page
// and over a MemoryDocument.
//
// Thread safety: none; everything runs on the designer's one thread.
#pragma once

#include <vector>

#include "ocx/formeditor/core/FormEditorIds.h"
#include "platform/text/String.h"
#include "web/formcontrol/core/Dom.h"

namespace lumira {

using pelto::DomElements;
using pelto::IDomDocument;
using pelto::IDomElement;

// One row of the attribute pane: a free text (kText) or a text with a drop-down of choices
// (kChoice), each choice ended by "|".
struct PropertyItem {
    static constexpr int kText = 2;
    static constexpr int kChoice = 3;
    CString name;
    CString value;
    int type = kText;
    CString choices;
    // "true|false|" or "false|true|": set means the attribute is present.
    bool IsSwitch() const;
    friend bool operator==(const PropertyItem&, const PropertyItem&) = default;
};

// What the editing selection holds: a caret or text (its parent element), or elements selected
// as objects.
struct DomSelection {
    IDomElement* textParent = nullptr;
    DomElements objects;
};

// The element the selection names: the text's parent; one object; the nearest common ancestor of
// several objects. The page's BODY counts as none.
IDomElement* SelectedElement(const DomSelection& selection);

// The element's property rows with its current values; empty for an element the pane does not
// edit (or none).
std::vector<PropertyItem> BuildElementProperties(IDomElement* element);
void LoadElementValues(IDomElement* element, std::vector<PropertyItem>& items);
// Writes one edited property; false (the caller beeps) when there is no element.
bool ApplyElementProperty(IDomElement* element, const PropertyItem& item, const CString& value);

// The markup an element command inserts (the serial-number field shows `autoGenerate`); empty
// for the Table command (see BuildTableMarkup) and for other ids.
CString ElementTemplate(unsigned command, const CString& autoGenerate);
// A table of empty cells; a count of 0 counts as 1. No line breaks.
CString BuildTableMarkup(unsigned rows, unsigned columns);

// The element itself or its nearest ancestor that is a cell (TD, TH), a row (TR) or a TABLE.
IDomElement* FindEnclosingCell(IDomElement* element);
IDomElement* FindEnclosingRow(IDomElement* element);
IDomElement* FindEnclosingTable(IDomElement* element);
// The Table menu's commands are enabled while the current element lies in a cell.
bool CanRunTableCommand(IDomElement* current);
// The design view's commands with `current` the element the selection names (SelectedElement):
// Undo and Redo belong to the source view; the Table menu's row, column and cell commands need a
// cell around the current element; Save, Insert Table and the element commands are always
// enabled, also over elements selected as objects (where the view inserts nothing).
bool IsDesignCommandEnabled(unsigned command, IDomElement* current);
// Runs one of the nine commands on the table around the current element; nothing when it
// cannot (no cell, an index outside a row).
void RunTableCommand(unsigned command, IDomElement* current);

// One formDataSrc value: a field reference (Table.Column), a system variable, an expression or a
// prefixed source ("x:Table.Column").
class CFormDataSrc {
public:
    explicit CFormDataSrc(const CString& value);
    virtual ~CFormDataSrc() = default;

    const CString& Text() const { return m_text; }
    const CString& Prefix() const { return m_prefix; }
    const CString& Source() const { return m_source; }
    bool IsEmpty() const { return m_text.IsEmpty(); }
    bool IsExpression() const;
    bool HasPrefix() const;
    bool IsSystemVariable(const std::vector<CString>& variables) const;

private:
    CString m_text;
    CString m_prefix;
    CString m_source;
};

// Appends to `tables` every table that the page's formDataSrc and formDataTag attributes bind and
// that it does not hold yet (without regard to case), in the order of first use.
void CollectBoundTables(IDomDocument& document, const std::vector<CString>& variables,
                        std::vector<CString>& tables);

// Shape names: 1 to 30 characters; a new shape must not take a name the version lists.
enum class ShapeNameProblem { kNone, kEmpty, kTooLong, kListed };
constexpr int kShapeNameLimit = 30;
ShapeNameProblem CheckShapeName(const CString& name, const std::vector<CString>& listed);

}  // namespace lumira
