// The form engine's view of a page: CPageIndex, one walk of the document that keeps what the
// engine reads of every element (tag, input type, parent, place in the tree, data source and
// tag, attributes and values read so far); CFormElement, the wrapper of one page element with its
// markup accessors, kind tests and values; CFormElements, an ordered list of them with the nearest
// and group searches; CDataSource, the parsed formDataSrc; CValueList, the value-list test.
//
// An index is taken afresh by every operation of the control (load, change, key, click, post),
// since the page may change between them; inside one operation only the engine changes the page,
// and it writes values through the wrappers, which keep the index's value cache true. The tree
// searches (parent, containment, nearest element, group) run on the index without asking the
// document again, so one operation costs a number of document calls linear in the page's size.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/variant/ComVariant.h"
#include "web/formcontrol/core/Dom.h"
#include "web/formcontrol/core/FormValues.h"

namespace pelto {

class CFormElements;

// The formDataSrc of an element: name part (the field the element stands for), source part
// (where its value comes from) and the whole text.
class CDataSource {
public:
    static CDataSource Parse(const CString& text);

    BOOL IsEmpty() const { return m_strText.IsEmpty(); }
    // The source part holds one of "+-*/()&".
    BOOL IsExpression() const;
    // No expression, and name and source parts differ (without regard to case).
    BOOL IsRedirected() const;
    // The name part is the name of one of the variables.
    BOOL IsSystemVariable(const CSysVariables& variables) const;
    BOOL NameEquals(const CString& name) const { return m_strName.CompareNoCase(name) == 0; }

    CString m_strName;
    CString m_strSource;
    CString m_strText;
};

// A text of values separated by "," or ";".
class CValueList {
public:
    explicit CValueList(const CString& text) : m_strText(text) {}
    // Position of the first occurrence of the value that stands alone between the text's ends and
    // the separators (blanks beside a separator allowed); -1 when there is none.
    int Find(const CString& value) const;

private:
    CString m_strText;
};

class CPageIndex {
public:
    explicit CPageIndex(IDomDocument& document);

    IDomDocument& Document() const { return m_document; }
    int GetCount() const { return static_cast<int>(m_nodes.size()); }
    IDomElement* Element(int i) const { return m_nodes[static_cast<std::size_t>(i)].element; }
    // The element's source index, or -1 when it is not in the page.
    int IndexOf(IDomElement* element) const;
    int Parent(int i) const { return m_nodes[static_cast<std::size_t>(i)].parent; }
    // The element at `inner` lies inside the one at `outer` (or is it).
    bool Contains(int outer, int inner) const;
    // Elements inside [i]: indexes i + 1 .. End(i) - 1.
    int End(int i) const { return m_nodes[static_cast<std::size_t>(i)].end; }
    const CString& Tag(int i) const { return m_nodes[static_cast<std::size_t>(i)].tag; }
    // What a form element (INPUT, TEXTAREA, SELECT, LABEL) holds; empty for other elements.
    const CString& InputType(int i) const { return Data(i).type; }
    const CDataSource& Source(int i) const { return Data(i).source; }
    const CString& DataTag(int i) const { return Data(i).dataTag; }
    // The tag's field names (split at ";" or ","), empty ones included.
    const std::vector<CString>& TagNames(int i) const { return Data(i).tagNames; }
    // Attribute read once per operation.
    std::optional<CString> Attribute(int i, const CString& name);
    // The index of the table row element whose table is the table at `table`, holding [i]; -1.
    int RowOf(int table, int i) const;
    // A table row's index in its table, and a table's number of rows, read once.
    int RowIndex(int row);
    int RowCount(int table);
    // The members of the check box or radio button's group, in document order.
    const std::vector<int>& Group(int i);

    // Values, read once and kept true by the writes below.
    CString Value(int i);
    bool Checked(int i);
    CString SelectValue(int i);
    void SetValueText(int i, const CString& value);
    void SetChecked(int i);
    void SetLabelText(int i, const CString& text);
    void ForgetSelect(int i);

private:
    struct Node {
        IDomElement* element = nullptr;
        int parent = -1;
        int end = 0;
        int data = -1;  // index into m_data for form elements
        int rowIndex = -2;
        int rowCount = -1;
        CString tag;
    };
    struct FormData {
        CString type;
        CDataSource source;
        CString dataTag;
        std::vector<CString> tagNames;
        std::optional<CString> value;
        std::optional<bool> checked;
    };

    const FormData& Data(int i) const;
    FormData* MutableData(int i);
    std::vector<CString> GroupKey(int i);

    IDomDocument& m_document;
    std::vector<Node> m_nodes;
    std::vector<FormData> m_data;
    std::map<std::pair<int, CString>, std::optional<CString>> m_attributes;
    bool m_groupsBuilt = false;
    std::vector<std::pair<IDomElement*, int>> m_index;  // sorted by element
    std::map<std::vector<CString>, std::vector<int>> m_groups;
    std::map<CString, std::vector<int>> m_radiosByName;
};

class CFormElement {
public:
    CFormElement() = default;
    CFormElement(std::shared_ptr<CPageIndex> page, int index);
    // The wrapper of the element in the page's index; an empty wrapper when it is not there.
    static CFormElement Of(const std::shared_ptr<CPageIndex>& page, IDomElement* element);

    BOOL HasElement() const { return m_page != nullptr && m_index >= 0; }
    IDomElement* GetElement() const { return HasElement() ? m_page->Element(m_index) : nullptr; }
    const std::shared_ptr<CPageIndex>& GetPage() const { return m_page; }
    int GetSourceIndex() const { return HasElement() ? m_index : -1; }
    int GetSourceIndexBefore() const { return GetSourceIndex() - 1; }
    // Same page element (or both without one).
    BOOL IsSameElement(const CFormElement& other) const;

    CDataSource GetDataSource() const;
    CString GetDataTag() const;
    BOOL IsBound() const;

    // Attributes: the text, or empty with *missing set when the attribute is absent.
    CString GetAttribute(const CString& name, BOOL* missing = nullptr) const;
    CString GetBindTable() const { return GetAttribute(u"formBindTable"); }
    CString GetDataFormat() const { return GetAttribute(u"formDataFormat"); }
    CString GetUpdateTaskName() const { return GetAttribute(u"UpdateTaskName"); }
    CString GetSelectBindTable() const { return GetAttribute(u"selectBindTable"); }
    CString GetSelectValueColumn() const { return GetAttribute(u"selectValueColumn"); }
    CString GetSelectDisplayColumn() const { return GetAttribute(u"selectDisplayColumn"); }
    CString GetName() const { return GetAttribute(u"name"); }
    BOOL IsFormGrid() const;
    BOOL IsGridRowCheck() const;
    int GetGridHeadRows() const;
    int GetGridDynamicRows() const;
    int GetGridInitRows() const;
    BOOL IsButtonType(const CString& keyword) const;
    BOOL IsSerialNumber() const;

    BOOL IsInput() const;
    BOOL IsTextInput() const;
    BOOL IsCheckBox() const;
    BOOL IsRadio() const;
    BOOL IsInputButton() const;
    BOOL IsTextArea() const;
    BOOL IsSelect() const;
    BOOL IsLabel() const;
    BOOL IsTable() const;
    BOOL IsAddNewButton() const { return IsInputButton() && IsButtonType(u"addnew"); }
    BOOL IsDeleteButton() const { return IsInputButton() && IsButtonType(u"delete"); }
    BOOL IsMoveUpButton() const { return IsInputButton() && IsButtonType(u"moveup"); }
    BOOL IsMoveDownButton() const { return IsInputButton() && IsButtonType(u"movedn"); }
    BOOL IsMoveToTopButton() const { return IsInputButton() && IsButtonType(u"movetotop"); }
    BOOL IsMoveToEndButton() const { return IsInputButton() && IsButtonType(u"movetoend"); }
    BOOL IsBrowseDateButton() const { return IsInputButton() && IsButtonType(u"browsedate"); }
    BOOL IsRowCheckBox() const { return IsCheckBox() && IsGridRowCheck(); }
    BOOL IsSerialNumberField() const { return IsTextInput() && IsSerialNumber(); }
    BOOL IsGridTable() const { return IsTable() && IsFormGrid(); }

    CString GetValue() const;
    void SetValue(const CComVariant& value) const;
    void SetValue(const CString& value) const { SetValue(CComVariant(value)); }
    void SetValue(const char16_t* value) const { SetValue(CComVariant(value)); }
    // Formatted by the element's formDataFormat as a float column would be, with `mark` before
    // the decimals.
    void SetNumberValue(double value, char16_t mark = u'.') const;
    void SetEnabled(BOOL enable) const;
    void Focus() const;

    CFormElement GetParent() const;
    BOOL Contains(const CFormElement& other) const;
    // Entries of the list (all elements of the page when none) that this element contains.
    CFormElements GetDescendants(const CFormElements* list) const;
    // Members of this check box's or radio button's group, in document order.
    CFormElements GetGroup() const;
    // Caret of a text input or text area: start and end of the selection.
    BOOL GetCaretRange(int& start, int& end) const;

    // Binding.
    void AddBoundTables(CTables& fieldTables, CTables& gridTables,
                        const CSysVariables& variables) const;
    CFormField GetSourceField(const CTableCache& boundTables) const;
    CFormFields GetTagFields() const;
    CFormField GetFirstTagField() const;
    // The text of the tag field of that name (the value, its piece, or a serial number's format).
    std::optional<CString> GetTagFieldText(const CString& name) const;
    BOOL HasTagField(const CString& name) const;

private:
    std::shared_ptr<CPageIndex> m_page;
    int m_index = -1;
};

class CFormElements {
public:
    CFormElements() = default;
    // Every element of the document (or the bound ones), in document order, over a fresh index.
    static CFormElements Collect(IDomDocument& document, BOOL boundOnly);
    static CFormElements Collect(const std::shared_ptr<CPageIndex>& page, BOOL boundOnly);

    int GetSize() const { return static_cast<int>(m_items.size()); }
    CFormElement GetAt(int i) const { return m_items.at(static_cast<std::size_t>(i)); }
    int Add(const CFormElement& element);
    void Assign(const CFormElements& other) { *this = other; }
    int IndexOf(const CFormElement& element) const;
    int FindContained(const CFormElement& container) const;
    CFormElements FilterBySource(const CString& name) const;
    CFormElements FilterByTag(const CString& name) const;
    CFormElement PickNearest(const CFormElement& reference) const;
    CFormElement FindNearestBySource(const CFormElement& reference, const CString& name) const;
    CFormElement FindNearestByTag(const CFormElement& reference, const CString& name) const;

    // Binding over the list.
    void CollectTables(const CString& bindTables, const CSysVariables& variables,
                       CTables& fieldTables, CTables& gridTables) const;
    void CollectSourceFields(const CTableCache& boundTables, CFormFields& fields) const;
    void CollectTagFields(CFormFields& fields) const;
    // The tag fields as CollectTagFields makes them, each with the element it came from.
    void CollectTagFields(CFormFields& fields, std::vector<CFormElement>& elements) const;

    std::vector<CFormElement>::const_iterator begin() const { return m_items.begin(); }
    std::vector<CFormElement>::const_iterator end() const { return m_items.end(); }

private:
    // Positions of the list that answer one name, with their source indexes.
    struct Candidates {
        std::vector<int> positions;
        std::vector<int> indexes;
        const CPageIndex* page = nullptr;
        bool sorted = true;  // all of one page, in document order
    };
    struct NameIndex {
        std::map<CString, Candidates> byTag;          // lower-case tag field name
        std::map<CString, Candidates> bySourceOrTag;  // lower-case name part or tag field name
    };
    const NameIndex& Names() const;
    Candidates MakeCandidates(std::vector<int> positions) const;
    static const Candidates* Find(const std::map<CString, Candidates>& map, const CString& name);
    CFormElements Pick(const Candidates* candidates) const;
    // The candidate nearest to the reference: the first inside its closest ancestor.
    CFormElement Nearest(const CFormElement& reference, const Candidates* candidates) const;
    // The first member of its group, or no check box or radio button at all.
    static bool StandsForGroup(const CFormElement& element);

    std::vector<CFormElement> m_items;
    mutable std::shared_ptr<NameIndex> m_names;
};

}  // namespace pelto
