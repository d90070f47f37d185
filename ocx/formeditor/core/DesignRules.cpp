/*
 * Holds the designer's rules for page elements: which properties an element offers, how they are
 * read and written, what markup a command inserts, and how table commands change rows and cells. A
 * selection is first reduced to one element; BuildElementProperties then picks the property list
 * by tag and fills it through LoadElementValues, and ApplyElementProperty writes a changed value
 * back under matching name rules. The remaining code parses binding references to collect the
 * tables a page uses, and checks shape names. Nothing is stored between calls: the state lives in
 * the DOM elements and lists passed in.
 */
#include "ocx/formeditor/core/DesignRules.h"

#include <algorithm>
#include <cwctype>

namespace lumira {

namespace {

// IsSwitch recognises this exact text, so changing it here alone would make switch properties load
// and save as plain attribute text.
constexpr const char16_t* kSwitch = u"true|false|";
constexpr const char16_t* kAlign = u"left|center|right|";
constexpr const char16_t* kFieldClasses =
    u"normal|underbar|underbar_inactive|box|box_inactive|noborder|noborder_inactive|";
// Binding rows carry placeholder choices; the attribute pane computes the real ones by name.
constexpr const char16_t* kSourceChoices = u"AAA|BBB|CCC|";
constexpr const char16_t* kTagChoices = u"EEE|FFF|";

PropertyItem Text(const char16_t* name) {
    return PropertyItem{name, CString(), PropertyItem::kText, CString()};
}

PropertyItem Choice(const char16_t* name, const char16_t* choices) {
    return PropertyItem{name, CString(), PropertyItem::kChoice, choices};
}

bool Same(const CString& a, const char16_t* b) {
    return a.CompareNoCase(b) == 0;
}

bool IsTag(IDomElement* element, const char16_t* tag) {
    return element != nullptr && element->tagName() == tag;
}

bool IsCell(IDomElement* element) {
    return IsTag(element, u"TD") || IsTag(element, u"TH");
}

// Takes the text by value, so the caller's string keeps its trailing blanks.
CString TrimmedRight(CString text) {
    text.TrimRight();
    return text;
}

// A property that the browser reflects as a present-or-absent attribute.
void SetPresent(IDomElement* element, const char16_t* attribute, bool present) {
    if (present) {
        // Presence is what counts for such an attribute, so it is written with an empty value.
        element->setAttribute(attribute, CString());
    } else {
        element->removeAttribute(attribute);
    }
}

// Reads a decimal integer as strtol does: leading white space and a sign, up to the first other
// character; no digits give 0. Saturates instead of overflowing.
long DecimalPrefix(const CString& text) {
    int i = 0;
    const int n = text.GetLength();
    while (i < n && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    // Steps over the sign whichever it is, but only a minus sets the flag.
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Capping at each digit keeps the product far from overflow however long the number is.
        // The cap is one above the positive limit so that -2147483648 can still be reached; the
        // final clamp brings 99999999999 down to 2147483647.
        value = std::min<long long>(value * 10 + (text[i] - u'0'), 2147483648LL);
    }
    value = negative ? -value : value;
    return static_cast<long>(std::clamp<long long>(value, -2147483648LL, 2147483647LL));
}

// The search starts with the element itself, so a cell passed in is its own enclosing cell. With
// nested tables the innermost match wins.
IDomElement* FindEnclosing(IDomElement* element, bool (*is)(IDomElement*)) {
    for (IDomElement* e = element; e != nullptr; e = e->parentElement()) {
        if (is(e)) return e;
    }
    return nullptr;
}

// Orders.Amount gives Orders. A reference without a dot gives an empty name, which AddTable
// ignores, so callers needn't test for it.
CString TableOf(const CString& reference) {
    const int dot = reference.Find(u'.');
    return dot < 0 ? CString() : reference.Left(dot);
}

void AddTable(const CString& table, std::vector<CString>& tables) {
    if (table.IsEmpty()) return;
    for (const CString& t : tables) {
        if (t.CompareNoCase(table) == 0) return;
    }
    tables.push_back(table);
}

// Any one of these characters in a binding source makes CFormDataSrc treat it as an expression,
// not as a column reference.
constexpr const char16_t* kOperators = u"+-*/()&";

}  // namespace

// Decided by the choice list, not by the name: a property offering exactly these two values, in
// either order, is stored as a present or absent attribute.
bool PropertyItem::IsSwitch() const {
    return Same(choices, u"true|false|") || Same(choices, u"false|true|");
}

IDomElement* SelectedElement(const DomSelection& selection) {
    // The parent of selected text takes precedence, then a single selected object; the object list
    // matters only when there is no text parent.
    IDomElement* candidate = selection.textParent;
    if (candidate == nullptr && selection.objects.size() == 1) candidate = selection.objects[0];
    if (candidate == nullptr && selection.objects.size() > 1) {
        // For several objects, climbs from the first one's parent to the nearest ancestor that
        // contains them all. If none does, the candidate stays null and nothing counts as
        // selected.
        for (IDomElement* e = selection.objects[0]->parentElement(); e != nullptr;
             e = e->parentElement()) {
            if (std::all_of(selection.objects.begin(), selection.objects.end(),
                            [&](IDomElement* item) { return e->contains(item); })) {
                candidate = e;
                break;
            }
        }
    }
    // The body itself is not offered for editing, so it is reported like an empty selection.
    if (candidate == nullptr || IsTag(candidate, u"BODY")) return nullptr;
    return candidate;
}

// The order of the items is the order of the returned list. A tag or input type not named here
// gives an empty list, and a null element does too.
std::vector<PropertyItem> BuildElementProperties(IDomElement* element) {
    std::vector<PropertyItem> items;
    if (element == nullptr) return items;
    const CString tag = element->tagName();
    if (tag == u"INPUT") {
        const CString type = element->type();
        if (type == u"text") {
            // An input marked SN, in any case and with trailing blanks allowed, gets no
            // formDataSrc or readOnly but an UpdateTaskName choice. ElementTemplate writes that
            // mark for the serial number command.
            const bool serial =
                Same(TrimmedRight(element->getAttribute(u"inputType").value_or(CString())), u"sn");
            if (serial) {
                items = {Choice(u"formDataTag", kTagChoices),
                         Text(u"formDataFormat"),
                         Choice(u"class", kFieldClasses),
                         Text(u"style.width"),
                         Choice(u"style.text-align", kAlign),
                         Choice(u"UpdateTaskName", u"replace|no|append|")};
            } else {
                items = {Choice(u"formDataSrc", kSourceChoices),
                         Choice(u"formDataTag", kTagChoices),
                         Text(u"formDataFormat"),
                         Choice(u"class", kFieldClasses),
                         Text(u"style.width"),
                         Choice(u"style.text-align", kAlign),
                         Choice(u"readOnly", kSwitch)};
            }
        } else if (type == u"button") {
            items = {Text(u"value"),
                     Choice(u"buttonType",
                            u"addnew|delete|moveup|movedn|movetotop|movetoend|browsedate|"),
                     Choice(u"class", u"normal|browse|")};
        } else if (type == u"checkbox") {
            items = {Choice(u"GRIDROWCHECK", kSwitch), Text(u"value"),
                     Choice(u"formDataSrc", kSourceChoices), Choice(u"formDataTag", kTagChoices),
                     Choice(u"disabled", kSwitch)};
        } else if (type == u"radio") {
            items = {Text(u"name"), Text(u"value"), Choice(u"formDataSrc", kSourceChoices),
                     Choice(u"formDataTag", kTagChoices), Choice(u"disabled", kSwitch)};
        }
    } else if (tag == u"TABLE") {
        items = {Choice(u"formBindTable", kSourceChoices),
                 Choice(u"FORMGRID", kSwitch),
                 Text(u"gridHeadRows"),
                 Text(u"gridDynamicRows"),
                 Text(u"gridInitRows"),
                 Text(u"border")};
    } else if (tag == u"TD" || tag == u"TH") {
        items = {Text(u"colspan"),
                 Text(u"rowspan"),
                 Choice(u"class",
                        u"headcell|headcell-border|staticcell|staticcell-border|"
                        u"inputcell|inputcell-white|"),
                 Text(u"width"),
                 Choice(u"align", kAlign),
                 Choice(u"valign", u"top|center|bottom|")};
    } else if (tag == u"LABEL") {
        items = {Choice(u"formDataSrc", kSourceChoices)};
    } else if (tag == u"TEXTAREA") {
        items = {Choice(u"formDataSrc", kSourceChoices), Choice(u"formDataTag", kTagChoices),
                 Choice(u"class", kFieldClasses), Text(u"style.width"),
                 Choice(u"readOnly", kSwitch)};
    } else if (tag == u"SELECT") {
        items = {Choice(u"selectBindTable", kSourceChoices),
                 Choice(u"selectValueColumn", kSourceChoices),
                 Choice(u"selectDisplayColumn", kSourceChoices),
                 Choice(u"formDataSrc", kSourceChoices),
                 Choice(u"formDataTag", kTagChoices),
                 Text(u"style.width"),
                 Choice(u"disabled", kSwitch)};
    }
    // The items were built with empty values; the element's current ones are read in one pass
    // here.
    LoadElementValues(element, items);
    return items;
}

void LoadElementValues(IDomElement* element, std::vector<PropertyItem>& items) {
    if (element == nullptr) return;
    const CString tag = element->tagName();
    for (PropertyItem& item : items) {
        const CString& name = item.name;
        // The order of these branches matters: readOnly and disabled also carry the true/false
        // choices, so they must be tested by name before the general switch branch, which has no
        // check of the tag.
        if (Same(name, u"class")) {
            item.value = element->getAttribute(u"class").value_or(CString());
        } else if (name.GetLength() > 6 && Same(name.Left(6), u"style.")) {
            // The length test leaves out a bare "style." with no property after it. Of the style
            // properties only width and text-align are read; for another one the item keeps the
            // value it had.
            const CString property = name.Mid(6);
            if (Same(property, u"width") || Same(property, u"text-align"))
                item.value = TrimmedRight(element->style(property));
        } else if (Same(name, u"readOnly")) {
            const bool on = (tag == u"INPUT" || tag == u"TEXTAREA") &&
                            element->getAttribute(u"readonly").has_value();
            item.value = on ? u"true" : u"false";
        } else if (Same(name, u"disabled")) {
            const bool on = (tag == u"INPUT" || tag == u"SELECT") &&
                            element->getAttribute(u"disabled").has_value();
            item.value = on ? u"true" : u"false";
        } else if (Same(name, u"border")) {
            if (tag == u"TABLE")
                item.value = TrimmedRight(element->getAttribute(u"border").value_or(CString()));
        } else if (item.IsSwitch()) {
            // Presence alone decides, whatever text the attribute holds: FORMGRID with an empty
            // value reads as true, and without the attribute it reads as false.
            item.value = element->getAttribute(name).has_value() ? u"true" : u"false";
        } else {
            item.value = TrimmedRight(element->getAttribute(name).value_or(CString()));
        }
    }
}

// Mirrors the branches of LoadElementValues, so a property added to one normally needs its
// counterpart in the other. The result is false for a null element only; a property that doesn't
// suit the tag is skipped and still gives true.
bool ApplyElementProperty(IDomElement* element, const PropertyItem& item, const CString& value) {
    if (element == nullptr) return false;
    const CString& name = item.name;
    const CString tag = element->tagName();
    // Anything but "true", in any case, switches a property off, the empty string included.
    const bool on = Same(value, u"true");
    if (Same(name, u"class")) {
        element->setAttribute(u"class", value);
    } else if (name.GetLength() > 6 && Same(name.Left(6), u"style.")) {
        const CString property = name.Mid(6);
        if (Same(property, u"width")) element->setStyle(u"width", value);
        if (Same(property, u"text-align")) element->setStyle(u"text-align", value);
    } else if (Same(name, u"readOnly")) {
        if (tag == u"INPUT" || tag == u"TEXTAREA") SetPresent(element, u"readonly", on);
    } else if (Same(name, u"disabled")) {
        if (tag == u"INPUT" || tag == u"SELECT") SetPresent(element, u"disabled", on);
    } else if (Same(name, u"border")) {
        if (tag == u"TABLE") {
            CString number;
            // The border is normalised to a plain number: "2px" is written as 2, and empty text or
            // text without leading digits as 0.
            number.Format(u"%d", static_cast<int>(DecimalPrefix(value)));
            element->setAttribute(u"border", number);
        }
    } else if (item.IsSwitch()) {
        if (on) {
            element->setAttribute(name, CString());
        } else {
            element->removeAttribute(name);
        }
    } else if (!value.IsEmpty()) {
        // Clearing an ordinary property removes its attribute instead of leaving an empty one
        // behind. The class branch above differs: it writes the empty value.
        element->setAttribute(name, value);
    } else {
        element->removeAttribute(name);
    }
    return true;
}

// A command without a template gives an empty string, so the caller can tell that there is nothing
// to insert.
CString ElementTemplate(unsigned command, const CString& autoGenerate) {
    switch (command) {
        case kCommandEdit:
            return u"<INPUT type=text>";
        case kCommandSerialNumber: {
            CString text;
            text.Format(
                u"<INPUT type=text inputType=SN UpdateTaskName=replace "
                u"class=underbar_inactive value=\"%s\">",
                autoGenerate);
            return text;
        }
        case kCommandCheckBox:
            return u"<INPUT type=checkbox name=checkbox1>";
        case kCommandLabel:
            return u"<LABEL>label</LABEL>";
        case kCommandRadio:
            return u"<INPUT type=radio name=radio1>";
        case kCommandTextarea:
            return u"<TEXTAREA rows=3 width=100%></TEXTAREA>";
        case kCommandComboBox:
            return u"<SELECT></SELECT>";
        case kCommandListBox:
            return u"<SELECT size=2></SELECT>";
        case kCommandButton:
            return u"<INPUT type=BUTTON value=\"button\">";
        default:
            return CString();
    }
}

CString BuildTableMarkup(unsigned rows, unsigned columns) {
    CString row = u"<TR>";
    // Zero counts as one, here for columns and below for rows, so the table has at least one cell.
    // Rows 2 and columns 3 give two TR elements of three TD each, the finished row text being
    // repeated.
    for (unsigned c = 0; c < std::max(columns, 1u); ++c) row += u"<TD></TD>";
    row += u"</TR>";
    CString markup =
        u"<TABLE width=100% border=1 cellpadding=0 cellspacing=0 "
        u"bordercolordark=White bordercolorlight=Black>";
    for (unsigned r = 0; r < std::max(rows, 1u); ++r) markup += row;
    markup += u"</TABLE>";
    return markup;
}

IDomElement* FindEnclosingCell(IDomElement* element) {
    return FindEnclosing(element, IsCell);
}

IDomElement* FindEnclosingRow(IDomElement* element) {
    return FindEnclosing(element, [](IDomElement* e) { return IsTag(e, u"TR"); });
}

IDomElement* FindEnclosingTable(IDomElement* element) {
    return FindEnclosing(element, [](IDomElement* e) { return IsTag(e, u"TABLE"); });
}

bool CanRunTableCommand(IDomElement* current) {
    return current != nullptr && FindEnclosingCell(current) != nullptr;
}

bool IsDesignCommandEnabled(unsigned command, IDomElement* current) {
    // The range test relies on the table commands having consecutive ids from the first to the
    // last named here; a table command numbered outside it would be enabled without a cell.
    if (command >= kCommandInsertRowAbove && command <= kCommandDeleteCell)
        return CanRunTableCommand(current);
    return command != kCommandUndo && command != kCommandRedo;
}

void RunTableCommand(unsigned command, IDomElement* current) {
    // This check guarantees that cell is not null below. Row and table carry no such guarantee, so
    // the branches test them before use.
    if (!CanRunTableCommand(current)) return;
    IDomElement* cell = FindEnclosingCell(current);
    IDomElement* row = FindEnclosingRow(current);
    IDomElement* table = FindEnclosingTable(current);
    switch (command) {
        case kCommandInsertRowAbove:
        case kCommandInsertRowBelow: {
            if (row == nullptr || table == nullptr) return;
            const int i = row->rowIndex();
            if (i < 0) return;
            // The new row gets as many cells as the current row has. Cells are counted, not the
            // columns they span, so a row with one cell of colspan 3 yields a row with one cell.
            const std::size_t n = row->cells().size();
            int at = i;
            if (command == kCommandInsertRowBelow)
                at = i + 1 < static_cast<int>(table->rows().size()) ? i + 1 : -1;
            IDomElement* added = table->insertRow(at);
            if (added == nullptr) return;
            for (std::size_t k = 0; k < n; ++k) added->insertCell(-1);
            return;
        }
        case kCommandDeleteRow:
            if (row != nullptr && table != nullptr && row->rowIndex() >= 0)
                table->deleteRow(row->rowIndex());
            return;
        case kCommandInsertColumnLeft:
        case kCommandInsertColumnRight:
        case kCommandDeleteColumn: {
            if (table == nullptr) return;
            // This is the cell's position within its own row. The same number is used in the other
            // rows, so spans in them can put the change under a different visible column.
            const int k = cell->cellIndex();
            if (k < 0) return;
            for (IDomElement* r : table->rows()) {
                // Stops at the first item that isn't a row; the rows before it have already been
                // changed.
                if (r == nullptr || !IsTag(r, u"TR")) break;
                if (command == kCommandInsertColumnLeft) r->insertCell(k);
                if (command == kCommandInsertColumnRight) r->insertCell(k + 1);
                if (command == kCommandDeleteColumn) r->deleteCell(k);
            }
            return;
        }
        case kCommandInsertCellLeft:
        case kCommandInsertCellRight:
        case kCommandDeleteCell: {
            // The cell commands change the current row alone, so its number of cells may then
            // differ from that of its neighbours.
            const int k = cell->cellIndex();
            if (row == nullptr || k < 0) return;
            if (command == kCommandInsertCellLeft) row->insertCell(k);
            if (command == kCommandInsertCellRight) row->insertCell(k + 1);
            if (command == kCommandDeleteCell) row->deleteCell(k);
            return;
        }
        default:
            return;
    }
}

// Splits at the first colon: "a:Orders.Amount" gives prefix a and source Orders.Amount. Without a
// colon a plain reference becomes both prefix and source, which is how HasPrefix tells that none
// was written; an expression such as x+y leaves the prefix empty.
CFormDataSrc::CFormDataSrc(const CString& value) : m_text(value) {
    const int colon = value.Find(u':');
    if (colon >= 0) {
        m_prefix = value.Left(colon);
        m_source = value.Mid(colon + 1);
    } else {
        m_source = value;
        if (value.FindOneOf(kOperators) < 0) m_prefix = value;
    }
}

bool CFormDataSrc::IsExpression() const {
    return m_source.FindOneOf(kOperators) >= 0;
}

bool CFormDataSrc::HasPrefix() const {
    // The expression test is needed because an expression without a colon has an empty prefix,
    // which differs from its source and would otherwise count as a written one.
    return m_prefix.CompareNoCase(m_source) != 0 && !IsExpression();
}

bool CFormDataSrc::IsSystemVariable(const std::vector<CString>& variables) const {
    // Compares the prefix, which for a plain value without a colon is the whole text, so a bare
    // variable name is found as well.
    return std::any_of(variables.begin(), variables.end(),
                       [&](const CString& v) { return v.CompareNoCase(m_prefix) == 0; });
}

// Appends to the caller's list in the order getElementsByTagName returns the elements, keeping the
// names already there and skipping repeats in any case. A formDataSrc of Orders.Amount adds
// Orders, unless the whole text is a listed variable; one with a written prefix or an operator
// adds nothing.
void CollectBoundTables(IDomDocument& document, const std::vector<CString>& variables,
                        std::vector<CString>& tables) {
    for (IDomElement* element : document.getElementsByTagName(u"*")) {
        const CFormDataSrc source(element->getAttribute(u"formDataSrc").value_or(CString()));
        if (!source.IsEmpty() && !source.HasPrefix() && !source.IsSystemVariable(variables) &&
            !source.IsExpression())
            AddTable(TableOf(source.Prefix()), tables);
        // The tag attribute is handled apart from formDataSrc, without the prefix, variable and
        // expression tests: any text before its first dot is taken as a table name.
        AddTable(TableOf(element->getAttribute(u"formDataTag").value_or(CString())), tables);
    }
}

// The first problem found is the one returned, so a name that is both too long and listed reports
// its length. A name of exactly kShapeNameLimit characters is accepted, and names differing only
// in case count as the same.
ShapeNameProblem CheckShapeName(const CString& name, const std::vector<CString>& listed) {
    if (name.IsEmpty()) return ShapeNameProblem::kEmpty;
    if (name.GetLength() > kShapeNameLimit) return ShapeNameProblem::kTooLong;
    for (const CString& shape : listed) {
        if (shape.CompareNoCase(name) == 0) return ShapeNameProblem::kListed;
    }
    return ShapeNameProblem::kNone;
}

}  // namespace lumira
