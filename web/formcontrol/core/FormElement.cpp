/*
 * Takes a snapshot of a page as a flat list of nodes in document order and answers the form
 * engine's questions about elements from it. An element is a pair of shared page index and
 * position, so it is cheap to copy, and walking up or testing containment is arithmetic on
 * positions. Attributes, values and checked states are read from the DOM on first use and then
 * kept; writes go through the index so that the kept values follow. Element lists build a name
 * index on the first search and use it to find the candidate nearest to a reference element.
 */
#include "web/formcontrol/core/FormElement.h"

#include <algorithm>

#include "foundation/records/BFunc.h"
#include "platform/variant/VariantValue.h"
#include "web/formcontrol/core/InputChecker.h"

namespace pelto {

namespace {

// One of these characters anywhere in a source makes it an expression and not a field name:
// "T.Qty*2" is an expression, "T.Qty" is not.
const CString kOperators(u"+-*/()&");

// Used for the keys of the attribute, group and name maps. Storing and looking up must both fold
// the key, or names that differ only in case would miss each other.
CString Lower(const CString& text) {
    CString out = text;
    out.MakeLower();
    return out;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool IsSeparator(char16_t c) {
    return c == u',' || c == u';';
}

// Splits both the names of a tag and the value of its field, which is what lets the n-th name take
// the n-th piece.
std::vector<CString> SplitNames(const CString& text) {
    CStringArray pieces;
    CBFunc::SplitString(text, pieces);
    return std::vector<CString>(pieces.begin(), pieces.end());
}

// Leading blanks, an optional sign and the leading digits; no digits give 0; kept inside int.
int ReadNumber(const CString& text) {
    int i = 0;
    const int n = text.GetLength();
    while (i < n && IsBlank(text[i])) ++i;
    bool negative = false;
    // The sign is stepped over whether it is plus or minus; only a minus sets the flag. " -12px"
    // gives -12.
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - u'0'), 0x7FFFFFFF);
    // The magnitude was held at 0x7FFFFFFF on each step, so its negative fits an int as well.
    return static_cast<int>(negative ? -value : value);
}

// Text of a value as an input's value takes it: texts as they are, null as empty, other values
// by their standard conversion.
CString InputText(const CComVariant& value) {
    if (value.vt == VT_BSTR) return value.bstrVal;
    if (value.vt == VT_NULL || value.vt == VT_EMPTY) return CString();
    // Converts into a separate variant, so the caller's value keeps its type. A value that cannot
    // be converted gives an empty text.
    CComVariant copy;
    return copy.ChangeType(VT_BSTR, &value) == S_OK ? copy.bstrVal : CString();
}

}  // namespace

// ---- data source and value list ----

CDataSource CDataSource::Parse(const CString& text) {
    // "T.Total:T.Qty*T.Price" splits at its first colon into the name T.Total and the source after
    // it. Without a colon, a plain "T.Qty" is both name and source, while "A+B" is a source with
    // no name. Blanks are kept as written.
    CDataSource d;
    d.m_strText = text;
    const int colon = text.Find(u':');
    if (colon >= 0) {
        d.m_strName = text.Left(colon);
        d.m_strSource = text.Mid(colon + 1);
    } else if (text.FindOneOf(kOperators) < 0) {
        d.m_strName = text;
        d.m_strSource = text;
    } else {
        d.m_strSource = text;
    }
    return d;
}

BOOL CDataSource::IsExpression() const {
    return m_strSource.FindOneOf(kOperators) >= 0 ? TRUE : FALSE;
}

// "T.Copy:T.Qty" is redirected. A plain field has equal parts and is not, nor is one whose parts
// differ only in case, nor an empty data source.
BOOL CDataSource::IsRedirected() const {
    return !IsExpression() && m_strName.CompareNoCase(m_strSource) != 0 ? TRUE : FALSE;
}

BOOL CDataSource::IsSystemVariable(const CSysVariables& variables) const {
    return !m_strName.IsEmpty() && variables.Find(m_strName) >= 0 ? TRUE : FALSE;
}

// Finds the value as a whole item and returns its character position, not its item number. Looking
// for "1" in "10, 1 ;2", the hit at 0 is refused because "0" follows; the hit at 4 has only blanks
// between it and the separators on both sides, so 4 is returned.
int CValueList::Find(const CString& value) const {
    const int length = m_strText.GetLength();
    for (int from = 0; from <= length;) {
        const int at = m_strText.Find(value, from);
        if (at < 0) return -1;
        int left = at - 1;
        while (left >= 0 && IsBlank(m_strText[left])) --left;
        int right = at + value.GetLength();
        while (right < length && IsBlank(m_strText[right])) ++right;
        if ((left < 0 || IsSeparator(m_strText[left])) &&
            (right >= length || IsSeparator(m_strText[right])))
            return at;
        // Moves on by one character, not past the hit, because hits may overlap: for "1,1" in
        // "21,1,1" the hit at 1 is refused and the right one, at 3, begins inside it.
        from = at + 1;
    }
    return -1;
}

// ---- page index ----

CPageIndex::CPageIndex(IDomDocument& document) : m_document(document) {
    // Structure, tags and data sources are read once here. Elements added or moved later are not
    // seen, so a changed structure needs a new index.
    const DomElements all = document.getElementsByTagName(u"*");
    m_nodes.resize(all.size());
    m_index.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) m_index.emplace_back(all[i], static_cast<int>(i));
    // Sorted by object address for the binary search in IndexOf. This has to come before the next
    // loop, which calls IndexOf for each parent.
    std::sort(m_index.begin(), m_index.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        Node& node = m_nodes[i];
        IDomElement* e = all[i];
        node.element = e;
        // Until the last loop widens it, the range of an element holds just the element itself.
        node.end = static_cast<int>(i) + 1;
        node.tag = e->tagName();
        node.tag.MakeUpper();
        // -1 when there is no parent element, which is where the walks up the tree stop.
        node.parent = IndexOf(e->parentElement());
        // These four tags carry form data; other elements take no entry, which keeps the data list
        // short on large pages.
        if (node.tag == u"INPUT" || node.tag == u"TEXTAREA" || node.tag == u"SELECT" ||
            node.tag == u"LABEL") {
            FormData data;
            if (node.tag == u"INPUT") {
                data.type = e->type();
                data.type.MakeLower();
            }
            data.source = CDataSource::Parse(e->getAttribute(u"formDataSrc").value_or(CString()));
            data.dataTag = e->getAttribute(u"formDataTag").value_or(CString());
            data.tagNames = SplitNames(data.dataTag);
            // A position in m_data, not a pointer, so it stays right while the list grows.
            node.data = static_cast<int>(m_data.size());
            m_data.push_back(std::move(data));
        }
    }
    // Document order is tree order: the elements inside one follow it without a gap.
    for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i) {
        // Walking backwards, an element's end is final before it is passed to its parent. With a
        // table at 1, a row at 2 and a cell at 3, the cell's end 4 goes to the row and then from
        // the row to the table.
        const int p = m_nodes[static_cast<std::size_t>(i)].parent;
        if (p >= 0 && p < i) {
            int& end = m_nodes[static_cast<std::size_t>(p)].end;
            end = std::max(end, m_nodes[static_cast<std::size_t>(i)].end);
        }
    }
}

// Elements without form data share one empty record, so readers need no null check. Writers must
// go through MutableData, which gives null for them and so keeps the shared record empty.
const CPageIndex::FormData& CPageIndex::Data(int i) const {
    static const FormData kNone;
    const int d = m_nodes[static_cast<std::size_t>(i)].data;
    return d < 0 ? kNone : m_data[static_cast<std::size_t>(d)];
}

CPageIndex::FormData* CPageIndex::MutableData(int i) {
    const int d = m_nodes[static_cast<std::size_t>(i)].data;
    return d < 0 ? nullptr : &m_data[static_cast<std::size_t>(d)];
}

// The search pair carries -1, which sorts before any real position of the same element, so the
// search lands on its entry. The comparison is by address and relies on the document handing out
// one object per node. Null and elements unknown to this index give -1.
int CPageIndex::IndexOf(IDomElement* element) const {
    if (element == nullptr) return -1;
    const auto at =
        std::lower_bound(m_index.begin(), m_index.end(), std::pair<IDomElement*, int>(element, -1));
    return at != m_index.end() && at->first == element ? at->second : -1;
}

// The range includes its start and excludes its end: an element at 4 with end 9 contains 4 to 8,
// thus itself as well.
bool CPageIndex::Contains(int outer, int inner) const {
    return outer >= 0 && inner >= 0 && outer < GetCount() && inner >= outer && inner < End(outer);
}

// An absent attribute is remembered too, as no value, and stays distinct from one that is present
// but empty. A change made to the attribute in the page after the first read is not seen.
std::optional<CString> CPageIndex::Attribute(int i, const CString& name) {
    auto key = std::make_pair(i, Lower(name));
    auto it = m_attributes.find(key);
    if (it == m_attributes.end())
        it = m_attributes
                 .emplace(std::move(key),
                          m_nodes[static_cast<std::size_t>(i)].element->getAttribute(name))
                 .first;
    return it->second;
}

// Climbs from the element to the row that belongs to this very table, directly or through its
// head, body or foot section. Rows of a table nested in a cell are passed over, since their parent
// is the inner table or its section. An element outside the table gives -1, and so does the table
// itself.
int CPageIndex::RowOf(int table, int i) const {
    for (int e = i; e >= 0 && e != table; e = Parent(e)) {
        if (Tag(e) != u"TR") continue;
        const int p = Parent(e);
        if (p == table) return e;
        if (p >= 0 && (Tag(p) == u"TBODY" || Tag(p) == u"THEAD" || Tag(p) == u"TFOOT") &&
            Parent(p) == table)
            return e;
    }
    return -1;
}

int CPageIndex::RowIndex(int row) {
    Node& node = m_nodes[static_cast<std::size_t>(row)];
    // -2 means not asked yet; -1 cannot serve for that, being the DOM's answer for a row outside a
    // table.
    if (node.rowIndex == -2) node.rowIndex = node.element->rowIndex();
    return node.rowIndex;
}

int CPageIndex::RowCount(int table) {
    Node& node = m_nodes[static_cast<std::size_t>(table)];
    // The count is kept after the first call, so rows inserted or deleted later do not change it.
    if (node.rowCount < 0) node.rowCount = static_cast<int>(node.element->rows().size());
    return node.rowCount;
}

// The data source takes part only when there is no tag: two boxes with the same type, name and tag
// are one group even if their sources differ. The name is compared exactly, while tag and source
// ignore case.
std::vector<CString> CPageIndex::GroupKey(int i) {
    const FormData& data = Data(i);
    const CString tag = Lower(data.dataTag);
    return {data.type, Attribute(i, u"name").value_or(CString()), tag,
            tag.IsEmpty() ? Lower(data.source.m_strText) : CString()};
}

// Members are gathered in document order, which StandsForGroup relies on when it takes the first
// one as the group's representative.
const std::vector<int>& CPageIndex::Group(int i) {
    static const std::vector<int> kNone;
    if (Tag(i) != u"INPUT") return kNone;
    if (!m_groupsBuilt) {
        // Every input's group at once: same type, name, tag and (without tag) data source.
        for (int e = 0; e < GetCount(); ++e) {
            if (Tag(e) == u"INPUT" && (InputType(e) == u"checkbox" || InputType(e) == u"radio"))
                m_groups[GroupKey(e)].push_back(e);
        }
        // One pass serves all check boxes and radio buttons. Without the flag a second pass would
        // add each of them to its group again.
        m_groupsBuilt = true;
    }
    std::vector<CString> key = GroupKey(i);
    auto found = m_groups.find(key);
    if (found == m_groups.end()) {
        // Inputs of other types form their groups on demand.
        std::vector<int> members;
        for (int e = 0; e < GetCount(); ++e) {
            if (Tag(e) == u"INPUT" && GroupKey(e) == key) members.push_back(e);
        }
        // Kept like the others, so the scan over the page runs once per key.
        found = m_groups.emplace(std::move(key), std::move(members)).first;
    }
    return found->second;
}

// The first read is kept, and writes through the index replace it. An element without form data
// has no place to keep a value and is read from the DOM each time.
CString CPageIndex::Value(int i) {
    const Node& node = m_nodes[static_cast<std::size_t>(i)];
    FormData* data = MutableData(i);
    if (data == nullptr)
        return node.tag == u"LABEL" ? node.element->textContent() : node.element->value();
    if (!data->value)
        data->value = node.tag == u"LABEL" ? node.element->textContent() : node.element->value();
    return *data->value;
}

bool CPageIndex::Checked(int i) {
    FormData* data = MutableData(i);
    if (data == nullptr) return m_nodes[static_cast<std::size_t>(i)].element->checked();
    if (!data->checked) data->checked = m_nodes[static_cast<std::size_t>(i)].element->checked();
    return *data->checked;
}

// Joins the values of the selected options with commas, so a multiple select with 1 and 3 chosen
// gives "1,3". It shares the kept value with Value, and ForgetSelect clears it.
CString CPageIndex::SelectValue(int i) {
    FormData* data = MutableData(i);
    if (data != nullptr && data->value) return *data->value;
    CString joined;
    bool first = true;
    for (IDomElement* option : m_nodes[static_cast<std::size_t>(i)].element->options()) {
        if (!option->selected()) continue;
        // Asks the flag and not whether the text is empty, because the first selected option may
        // have an empty value: "" and "2" must give ",2".
        if (!first) joined += u",";
        joined += option->value();
        first = false;
    }
    if (data != nullptr) data->value = joined;
    return joined;
}

// Keeps the text as it was written, without reading it back from the control.
void CPageIndex::SetValueText(int i, const CString& value) {
    m_nodes[static_cast<std::size_t>(i)].element->setValue(value);
    if (FormData* data = MutableData(i)) data->value = value;
}

void CPageIndex::SetLabelText(int i, const CString& text) {
    m_nodes[static_cast<std::size_t>(i)].element->setTextContent(text);
    if (FormData* data = MutableData(i)) data->value = text;
}

void CPageIndex::SetChecked(int i) {
    m_nodes[static_cast<std::size_t>(i)].element->setChecked(true);
    if (InputType(i) == u"radio") {
        // The browser unchecks the other radio buttons of the same name: read them again.
        if (m_radiosByName.empty()) {
            // The map is built on the first radio button that is set. That button is itself
            // entered, so the map is not empty afterwards and the scan is not repeated.
            for (int e = 0; e < GetCount(); ++e) {
                if (InputType(e) == u"radio")
                    m_radiosByName[Attribute(e, u"name").value_or(CString())].push_back(e);
            }
        }
        for (int e : m_radiosByName[Attribute(i, u"name").value_or(CString())]) {
            if (FormData* data = MutableData(e)) data->checked.reset();
        }
    }
    // Must come after the loop above, which also clears the state of this very button.
    if (FormData* data = MutableData(i)) data->checked = true;
}

// SetValue selects options directly on the DOM, past the index, so the joined value kept from an
// earlier read has to be dropped.
void CPageIndex::ForgetSelect(int i) {
    if (FormData* data = MutableData(i)) data->value.reset();
}

// ---- element ----

CFormElement::CFormElement(std::shared_ptr<CPageIndex> page, int index)
    : m_page(std::move(page)), m_index(index) {
    // A position outside the page turns into the empty element, with page and index cleared
    // together. That lets GetParent pass on the -1 of a root, and lets loops over parents end on
    // HasElement.
    if (m_page == nullptr || m_index < 0 || m_index >= m_page->GetCount()) {
        m_page.reset();
        m_index = -1;
    }
}

// An element that is not in the index gives the empty element, as does a missing page.
CFormElement CFormElement::Of(const std::shared_ptr<CPageIndex>& page, IDomElement* element) {
    return page == nullptr ? CFormElement() : CFormElement(page, page->IndexOf(element));
}

// Two empty elements are the same, an empty one and a real one are not. Positions can be compared
// only within one index; for elements of two indexes the DOM decides.
BOOL CFormElement::IsSameElement(const CFormElement& other) const {
    if (!HasElement() || !other.HasElement())
        return !HasElement() && !other.HasElement() ? TRUE : FALSE;
    if (m_page == other.m_page) return m_index == other.m_index ? TRUE : FALSE;
    return GetElement()->isSameNode(other.GetElement()) ? TRUE : FALSE;
}

CDataSource CFormElement::GetDataSource() const {
    return HasElement() ? m_page->Source(m_index) : CDataSource();
}
CString CFormElement::GetDataTag() const {
    return HasElement() ? m_page->DataTag(m_index) : CString();
}
BOOL CFormElement::IsBound() const {
    return HasElement() &&
                   (!m_page->Source(m_index).IsEmpty() || !m_page->DataTag(m_index).IsEmpty())
               ? TRUE
               : FALSE;
}

// The flag is how a caller tells an absent attribute from an empty one, since both return an empty
// text. The empty element reports its attributes as missing.
CString CFormElement::GetAttribute(const CString& name, BOOL* missing) const {
    const std::optional<CString> value =
        HasElement() ? m_page->Attribute(m_index, name) : std::nullopt;
    if (missing != nullptr) *missing = value ? FALSE : TRUE;
    return value.value_or(CString());
}

// Presence alone counts: formGrid="" marks a grid, and so does formGrid="false".
BOOL CFormElement::IsFormGrid() const {
    BOOL missing = TRUE;
    GetAttribute(u"FORMGRID", &missing);
    return !missing;
}

BOOL CFormElement::IsGridRowCheck() const {
    BOOL missing = TRUE;
    GetAttribute(u"GRIDROWCHECK", &missing);
    return !missing;
}

// Negative numbers count as 0, and so does a missing attribute or one with no digits at its start.
int CFormElement::GetGridHeadRows() const {
    return std::max(0, ReadNumber(GetAttribute(u"gridHeadRows")));
}
int CFormElement::GetGridDynamicRows() const {
    return std::max(0, ReadNumber(GetAttribute(u"gridDynamicRows")));
}
int CFormElement::GetGridInitRows() const {
    const CString text = GetAttribute(u"gridInitRows");
    // Only a missing or empty attribute means one row. "0" gives none, and so does a text without
    // leading digits.
    return text.IsEmpty() ? 1 : std::max(0, ReadNumber(text));
}

BOOL CFormElement::IsButtonType(const CString& keyword) const {
    return GetAttribute(u"buttonType").CompareNoCase(keyword) == 0 ? TRUE : FALSE;
}

BOOL CFormElement::IsSerialNumber() const {
    return GetAttribute(u"inputType").CompareNoCase(CString(u"SN")) == 0 ? TRUE : FALSE;
}

BOOL CFormElement::IsInput() const {
    return HasElement() && m_page->Tag(m_index) == u"INPUT" ? TRUE : FALSE;
}
// The DOM reports "text" for an input whose type is absent or unknown, so those count as text
// inputs too.
BOOL CFormElement::IsTextInput() const {
    return IsInput() && m_page->InputType(m_index) == u"text" ? TRUE : FALSE;
}
BOOL CFormElement::IsCheckBox() const {
    return IsInput() && m_page->InputType(m_index) == u"checkbox" ? TRUE : FALSE;
}
BOOL CFormElement::IsRadio() const {
    return IsInput() && m_page->InputType(m_index) == u"radio" ? TRUE : FALSE;
}
BOOL CFormElement::IsInputButton() const {
    if (!IsInput()) return FALSE;
    const CString& t = m_page->InputType(m_index);
    return t == u"button" || t == u"submit" || t == u"reset" ? TRUE : FALSE;
}
BOOL CFormElement::IsTextArea() const {
    return HasElement() && m_page->Tag(m_index) == u"TEXTAREA" ? TRUE : FALSE;
}
BOOL CFormElement::IsSelect() const {
    return HasElement() && m_page->Tag(m_index) == u"SELECT" ? TRUE : FALSE;
}
BOOL CFormElement::IsLabel() const {
    return HasElement() && m_page->Tag(m_index) == u"LABEL" ? TRUE : FALSE;
}
BOOL CFormElement::IsTable() const {
    return HasElement() && m_page->Tag(m_index) == u"TABLE" ? TRUE : FALSE;
}

// For check boxes and radio buttons the value is that of the whole group: of boxes 1, 2 and 3 with
// 1 and 3 checked, each of the three returns "1,3". With none checked the text is empty.
CString CFormElement::GetValue() const {
    if (!HasElement()) return CString();
    if (IsLabel()) return m_page->Value(m_index);
    if (IsSelect()) return m_page->SelectValue(m_index);
    if (!IsCheckBox() && !IsRadio()) return m_page->Value(m_index);
    CString joined;
    bool first = true;
    for (int member : m_page->Group(m_index)) {
        if (!m_page->Checked(member)) continue;
        if (!first) joined += u",";
        joined += m_page->Value(member);
        first = false;
    }
    return joined;
}

// For lists of choices the value is a list of wanted items. Options and boxes found in it are
// switched on, and the others are not touched. For a group this sets one box per call: "1,3" given
// to box 2 does nothing, so a caller fills the group by calling each member.
void CFormElement::SetValue(const CComVariant& value) const {
    if (!HasElement()) return;
    if (IsLabel()) {
        CString text = CVariantValue(value).ToString();
        // An empty text is replaced, so the label keeps some content.
        m_page->SetLabelText(m_index, text.IsEmpty() ? CString(u" ") : text);
        return;
    }
    if (IsSelect()) {
        const CValueList wanted(CVariantValue(value).ToString());
        for (IDomElement* option : GetElement()->options()) {
            if (wanted.Find(option->value()) >= 0) option->setSelected(true);
        }
        m_page->ForgetSelect(m_index);
        return;
    }
    if (!IsCheckBox() && !IsRadio()) {
        m_page->SetValueText(m_index, InputText(value));
        return;
    }
    if (CValueList(CVariantValue(value).ToString()).Find(m_page->Value(m_index)) >= 0)
        m_page->SetChecked(m_index);
}

// Formats with "." by the element's own data format and swaps the mark last: 7.5 with format ".2"
// becomes "7.50", and "7,50" on a page whose mark is a comma.
void CFormElement::SetNumberValue(double value, char16_t mark) const {
    CInputChecker checker(u"float", -1);
    checker.SetFormat(GetDataFormat());
    CString text = checker.FormatNumber(value);
    if (mark != u'.') text.Replace(u'.', mark);
    SetValue(text);
}

void CFormElement::SetEnabled(BOOL enable) const {
    if (HasElement()) GetElement()->setDisabled(!enable);
}

void CFormElement::Focus() const {
    if (HasElement()) GetElement()->focus();
}

CFormElement CFormElement::GetParent() const {
    return HasElement() ? CFormElement(m_page, m_page->Parent(m_index)) : CFormElement();
}

BOOL CFormElement::Contains(const CFormElement& other) const {
    if (!HasElement() || !other.HasElement()) return FALSE;
    if (m_page == other.m_page) return m_page->Contains(m_index, other.m_index) ? TRUE : FALSE;
    return GetElement()->contains(other.GetElement()) ? TRUE : FALSE;
}

// Contains holds for an element and itself, so the element is part of the result when the list has
// it. Without a list, the whole page is searched.
CFormElements CFormElement::GetDescendants(const CFormElements* list) const {
    CFormElements out;
    if (!HasElement()) return out;
    const CFormElements all = list != nullptr ? *list : CFormElements::Collect(m_page, FALSE);
    for (const CFormElement& e : all) {
        if (Contains(e)) out.Add(e);
    }
    return out;
}

CFormElements CFormElement::GetGroup() const {
    CFormElements out;
    if (!IsInput()) return out;
    for (int member : m_page->Group(m_index)) out.Add(CFormElement(m_page, member));
    return out;
}

// The two positions are written together or not at all; on FALSE the caller's variables keep their
// values. Input types without a caret give no value and end here as well.
BOOL CFormElement::GetCaretRange(int& start, int& end) const {
    if (!HasElement() || !(IsInput() || IsTextArea())) return FALSE;
    const std::optional<int> s = GetElement()->selectionStart();
    const std::optional<int> e = GetElement()->selectionEnd();
    if (!s || !e) return FALSE;
    start = *s;
    end = *e;
    return TRUE;
}

// A table element gives just its bound tables, as grid or field tables by its FORMGRID attribute.
// Other elements give the part before the dot, so "T.Qty" adds T. A source that is an expression,
// redirected or a system variable adds nothing, but the tag and the bound table of such an element
// still count.
void CFormElement::AddBoundTables(CTables& fieldTables, CTables& gridTables,
                                  const CSysVariables& variables) const {
    if (!HasElement()) return;
    if (IsTable()) {
        const CTables tables(GetBindTable());
        CTables& target = IsFormGrid() ? gridTables : fieldTables;
        for (const CTable& t : tables) target.AddName(t.Name);
        return;
    }
    const CDataSource& source = m_page->Source(m_index);
    if (!source.IsExpression() && !source.IsRedirected() && !source.IsSystemVariable(variables)) {
        const int dot = source.m_strName.Find(u'.');
        if (dot >= 0) fieldTables.AddName(source.m_strName.Left(dot));
    }
    const CString& tag = m_page->DataTag(m_index);
    const int dot = tag.Find(u'.');
    if (dot >= 0) fieldTables.AddName(tag.Left(dot));
    fieldTables.AddName(GetBindTable());
}

// Completes a name without a table. The nearest bound table decides, from the element itself
// outwards, so "Qty" inside a table bound to L becomes "L.Qty". Failing that, the column is looked
// up among the bound tables, and an unknown one keeps its bare name. Expressions, redirected
// sources and names with a dot are taken as they stand, and a source without a name returns the
// field unfilled.
CFormField CFormElement::GetSourceField(const CTableCache& boundTables) const {
    CFormField field;
    const CDataSource source = GetDataSource();
    if (source.m_strName.IsEmpty()) return field;
    field.lParam = GetSourceIndex();
    field.Text = GetValue();
    if (source.IsExpression() || source.IsRedirected() || source.m_strName.Find(u'.') >= 0) {
        field.Name = source.m_strName;
        return field;
    }
    for (CFormElement w = *this; w.HasElement(); w = w.GetParent()) {
        const CString table = w.GetBindTable();
        if (!table.IsEmpty()) {
            field.Name = table + u"." + source.m_strName;
            return field;
        }
    }
    const CColumn* column = boundTables.FindColumn(source.m_strName);
    field.Name = column != nullptr ? column->TableName + u"." + source.m_strName : source.m_strName;
    return field;
}

CFormFields CFormElement::GetTagFields() const {
    CFormFields fields;
    if (!HasElement()) return fields;
    const std::vector<CString>& names = m_page->TagNames(m_index);
    if (names.empty()) return fields;
    const bool serial = IsSerialNumberField();
    std::vector<CString> pieces;
    // A single name takes the value whole, so a text that happens to contain a separator is not
    // cut. A serial number field does not read the value at all; its text is the format.
    if (!serial)
        pieces = names.size() == 1 ? std::vector<CString>{GetValue()} : SplitNames(GetValue());
    for (std::size_t i = 0; i < names.size(); ++i) {
        CFormField f(names[i]);
        f.lParam = GetSourceIndex();
        if (serial) {
            f.FieldType = 2;
            f.Text = GetDataFormat();
            f.strParam1 = GetUpdateTaskName();
        } else {
            f.Text = i < pieces.size() ? pieces[i] : CString();
        }
        fields.Add(f);
    }
    return fields;
}

CFormField CFormElement::GetFirstTagField() const {
    const CFormFields fields = GetTagFields();
    return fields.IsEmpty() ? CFormField() : fields[0];
}

BOOL CFormElement::HasTagField(const CString& name) const {
    if (!HasElement()) return FALSE;
    for (const CString& n : m_page->TagNames(m_index)) {
        if (n.CompareNoCase(name) == 0) return TRUE;
    }
    return FALSE;
}

// Follows the same pairing as GetTagFields for one name, and the two must stay in step. No value
// means that the tag lacks the name; an empty text means that the name is there but its piece is
// not. When a name is repeated, the first one answers.
std::optional<CString> CFormElement::GetTagFieldText(const CString& name) const {
    if (!HasElement()) return std::nullopt;
    const std::vector<CString>& names = m_page->TagNames(m_index);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].CompareNoCase(name) != 0) continue;
        if (IsSerialNumberField()) return GetDataFormat();
        if (names.size() == 1) return GetValue();
        const std::vector<CString> pieces = SplitNames(GetValue());
        return i < pieces.size() ? pieces[i] : CString();
    }
    return std::nullopt;
}

// ---- element lists ----

CFormElements CFormElements::Collect(IDomDocument& document, BOOL boundOnly) {
    // Makes a new index on each call. Elements from two such calls are compared through the DOM,
    // so callers that need several lists of one page do better to share an index and use the other
    // overload.
    return Collect(std::make_shared<CPageIndex>(document), boundOnly);
}

// Keeps document order, which lets the searches by name use binary search. The page must not be
// null.
CFormElements CFormElements::Collect(const std::shared_ptr<CPageIndex>& page, BOOL boundOnly) {
    CFormElements list;
    list.m_items.reserve(static_cast<std::size_t>(page->GetCount()));
    for (int i = 0; i < page->GetCount(); ++i) {
        CFormElement e(page, i);
        if (!boundOnly || e.IsBound()) list.m_items.push_back(std::move(e));
    }
    return list;
}

int CFormElements::Add(const CFormElement& element) {
    m_items.push_back(element);
    // The name index holds positions in the list and would not know the new element, so it is
    // dropped and built again on the next search.
    m_names.reset();
    return GetSize() - 1;
}

int CFormElements::IndexOf(const CFormElement& element) const {
    for (int i = 0; i < GetSize(); ++i) {
        if (m_items[static_cast<std::size_t>(i)].IsSameElement(element)) return i;
    }
    return -1;
}

// A container that is itself in the list counts as contained.
int CFormElements::FindContained(const CFormElement& container) const {
    for (int i = 0; i < GetSize(); ++i) {
        if (container.Contains(m_items[static_cast<std::size_t>(i)])) return i;
    }
    return -1;
}

// Positions are places in this list, indexes the matching places in the page. The pair stays
// sorted only while the indexes do not fall and all come from the page of the first candidate; an
// element of another page gets -1. Candidates at 10, 14 and 30 are sorted, 14 followed by 10 are
// not, and Nearest then scans them one by one.
CFormElements::Candidates CFormElements::MakeCandidates(std::vector<int> positions) const {
    Candidates c;
    c.positions = std::move(positions);
    c.indexes.reserve(c.positions.size());
    c.page = c.positions.empty()
                 ? nullptr
                 : m_items[static_cast<std::size_t>(c.positions[0])].GetPage().get();
    for (int p : c.positions) {
        const CFormElement& e = m_items[static_cast<std::size_t>(p)];
        c.indexes.push_back(e.GetPage().get() == c.page ? e.GetSourceIndex() : -1);
        if (c.indexes.back() < 0 ||
            (c.indexes.size() > 1 && c.indexes[c.indexes.size() - 2] > c.indexes.back()))
            c.sorted = false;
    }
    return c;
}

const CFormElements::NameIndex& CFormElements::Names() const {
    if (m_names) return *m_names;
    std::map<CString, std::vector<int>> byTag, bySource;
    for (int i = 0; i < GetSize(); ++i) {
        const CFormElement& e = m_items[static_cast<std::size_t>(i)];
        if (!e.HasElement()) continue;
        bySource[Lower(e.GetPage()->Source(e.GetSourceIndex()).m_strName)].push_back(i);
        std::vector<CString> seen;
        for (const CString& name : e.GetPage()->TagNames(e.GetSourceIndex())) {
            const CString key = Lower(name);
            // A tag that repeats a name, such as "T.A;t.a", must enter the element only once for
            // it; empty names are left out.
            if (key.IsEmpty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            byTag[key].push_back(i);
        }
    }
    auto names = std::make_shared<NameIndex>();
    for (auto& [key, positions] : byTag)
        names->byTag.emplace(key, MakeCandidates(std::move(positions)));
    for (auto& [key, positions] : bySource) {
        // An element counts for a name by its name part or by one of its tag fields.
        std::vector<int> merged;
        const auto t = byTag.find(key);
        if (t != byTag.end()) {
            std::set_union(positions.begin(), positions.end(), t->second.begin(), t->second.end(),
                           std::back_inserter(merged));
        } else {
            merged = std::move(positions);
        }
        names->bySourceOrTag.emplace(key, MakeCandidates(std::move(merged)));
    }
    for (const auto& [key, candidates] : names->byTag)
        names->bySourceOrTag.emplace(key, candidates);
    m_names = names;
    return *m_names;
}

// The pointer leads into the name index of the list and is good only until Add drops that index,
// so callers use it at once.
const CFormElements::Candidates* CFormElements::Find(const std::map<CString, Candidates>& map,
                                                     const CString& name) {
    const auto found = map.find(Lower(name));
    return found == map.end() ? nullptr : &found->second;
}

CFormElements CFormElements::Pick(const Candidates* candidates) const {
    CFormElements out;
    if (candidates == nullptr) return out;
    // Copies in the order of the list. The new list has built no name index yet, so filling it
    // directly leaves nothing stale.
    for (int p : candidates->positions) out.m_items.push_back(m_items[static_cast<std::size_t>(p)]);
    return out;
}

CFormElements CFormElements::FilterBySource(const CString& name) const {
    return Pick(Find(Names().bySourceOrTag, name));
}

CFormElements CFormElements::FilterByTag(const CString& name) const {
    return Pick(Find(Names().byTag, name));
}

// Climbs from the parent of the reference, and the first ancestor that holds a candidate decides;
// among several inside it, the first wins. For a field in the second grid row, that row is reached
// before the table, so its own L.Qty is chosen and not the one of row one. If no ancestor holds
// one, the first candidate is returned; with no candidates, the empty element.
CFormElement CFormElements::Nearest(const CFormElement& reference,
                                    const Candidates* candidates) const {
    if (candidates == nullptr || candidates->positions.empty()) return CFormElement();
    const std::vector<int>& positions = candidates->positions;
    const std::vector<int>& indexes = candidates->indexes;
    const CFormElement& first = m_items[static_cast<std::size_t>(positions.front())];
    // With one candidate, or nothing to measure from, there is no choice to make and the climb is
    // skipped.
    if (positions.size() == 1 || !reference.HasElement()) return first;
    const CPageIndex* page = reference.GetPage().get();
    // Binary search needs rising indexes counted in the reference's own page; otherwise the slow
    // path asks Contains for each candidate.
    const bool search = candidates->sorted && candidates->page == page;
    for (int a = page->Parent(reference.GetSourceIndex()); a >= 0; a = page->Parent(a)) {
        if (search) {
            // The first candidate at or after the ancestor lies inside it when it comes before
            // the ancestor's end: the elements inside an element follow it without a gap.
            const auto at = std::lower_bound(indexes.begin(), indexes.end(), a);
            // With candidates at 12 and 18, an ancestor at 14 with end 17 finds 18, which lies
            // past its end, and the climb goes on. The next one, at 13 with end 20, finds 18 again
            // and takes it.
            if (at != indexes.end() && *at < page->End(a))
                return m_items[static_cast<std::size_t>(
                    positions[static_cast<std::size_t>(at - indexes.begin())])];
            continue;
        }
        const CFormElement ancestor(reference.GetPage(), a);
        for (int p : positions) {
            if (ancestor.Contains(m_items[static_cast<std::size_t>(p)]))
                return m_items[static_cast<std::size_t>(p)];
        }
    }
    return first;
}

// Treats the whole list as candidates, whatever their names.
CFormElement CFormElements::PickNearest(const CFormElement& reference) const {
    std::vector<int> all(static_cast<std::size_t>(GetSize()));
    for (int i = 0; i < GetSize(); ++i) all[static_cast<std::size_t>(i)] = i;
    const Candidates candidates = MakeCandidates(std::move(all));
    return Nearest(reference, &candidates);
}

CFormElement CFormElements::FindNearestBySource(const CFormElement& reference,
                                                const CString& name) const {
    return Nearest(reference, Find(Names().bySourceOrTag, name));
}

CFormElement CFormElements::FindNearestByTag(const CFormElement& reference,
                                             const CString& name) const {
    return Nearest(reference, Find(Names().byTag, name));
}

void CFormElements::CollectTables(const CString& bindTables, const CSysVariables& variables,
                                  CTables& fieldTables, CTables& gridTables) const {
    // The field tables start afresh from the given names, while the grid tables are only added to.
    // An empty list ends with the given names alone.
    fieldTables = CTables(bindTables);
    if (m_items.empty()) return;
    const CFormElement& first = m_items.front();
    if (!first.HasElement()) return;
    // Reads the whole page of the first element and not just this list, because a table can be
    // bound to data without having a data source or tag of its own.
    const CFormElements all = Collect(first.GetPage(), FALSE);
    for (const CFormElement& e : all) e.AddBoundTables(fieldTables, gridTables, variables);
}

// The first member in document order speaks for a group of check boxes or radio buttons. GetValue
// returns the joined value from any member, so without this a group of three would yield the same
// field three times.
bool CFormElements::StandsForGroup(const CFormElement& element) {
    if (!element.IsCheckBox() && !element.IsRadio()) return true;
    const std::vector<int>& group = element.GetPage()->Group(element.GetSourceIndex());
    return !group.empty() && group.front() == element.GetSourceIndex();
}

void CFormElements::CollectSourceFields(const CTableCache& boundTables, CFormFields& fields) const {
    for (const CFormElement& e : m_items) {
        if (!e.HasElement() || !StandsForGroup(e)) continue;
        const CFormField f = e.GetSourceField(boundTables);
        if (f.IsValid()) fields.Add(f);
    }
}

void CFormElements::CollectTagFields(CFormFields& fields) const {
    std::vector<CFormElement> ignored;
    CollectTagFields(fields, ignored);
}

// Both lists grow together, one element for each field added, so an element with two tag fields
// appears twice. Passed in empty, they match position by position.
void CFormElements::CollectTagFields(CFormFields& fields,
                                     std::vector<CFormElement>& elements) const {
    for (const CFormElement& e : m_items) {
        if (!e.HasElement() || e.GetDataTag().IsEmpty() || !StandsForGroup(e)) continue;
        for (const CFormField& f : e.GetTagFields()) {
            if (!f.IsValid()) continue;
            fields.Add(f);
            elements.push_back(e);
        }
    }
}

}  // namespace pelto
