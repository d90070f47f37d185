/*
 * Runs a form page: fills it from the server, follows typing, changes and clicks, and turns what
 * was typed into fields to post. Load comes first, because the later calls use the system
 * variables, column definitions and grids it leaves in the object. Typing is checked against the
 * column of the field's first tag, and a change leads to a recalculation. For a post,
 * CollectPostFields gathers the fields and CheckPostFields rewrites their numbers for the server;
 * a refusal by the server is led back to its element by the source index sent with the field.
 */
#include "web/formcontrol/core/Pelto.h"

#include <algorithm>
#include <unordered_map>

#include "foundation/protocol/ErrorCodes.h"
#include "foundation/records/BFunc.h"
#include "platform/time/FormatDateTime.h"
#include "platform/variant/VariantValue.h"
#include "web/formcontrol/core/InputChecker.h"

namespace pelto {

namespace {

constexpr UINT kIdDatePattern = 164;
constexpr UINT kIdHeadNumber = 179;
constexpr UINT kIdNullField = 113;
constexpr UINT kIdNullChoice = 114;
// Ids are computed from this number on: OnBeforeChange counts key refusals down from kBadChar, and
// MarkFieldError counts the server's codes up from the second field error. The message texts must
// keep the order of both.
constexpr UINT kIdBadChar = 115;
constexpr UINT kIdTooLong = 120;
constexpr UINT kIdOtherMark = 185;
constexpr UINT kIdNotANumber = 186;
constexpr UINT kIdRequired = 187;
// The class and key of the message beside a field (a span, hidden while empty); the field and
// its span share the key, so that a grid line's copy finds its own beside it.
constexpr char16_t kNoteClass[] = u"tessaron-field-message";
constexpr char16_t kNoteKey[] = u"data-tessaron-note";
// The field errors of the server's column check, in their order.
constexpr DWORD kFirstFieldError = tessaron::kErrEmptyValue;
constexpr DWORD kLastFieldError = tessaron::kErrValueTooLong;

// IndexByName and FindRow both pass names through here, so that "Orders.ID" and "orders.id" meet
// at one key.
CString Lower(const CString& text) {
    CString out = text;
    out.MakeLower();
    return out;
}

// The stored fields by lower-case name: position k of a name is its k-th row.
std::unordered_map<CString, std::vector<int>> IndexByName(const CFormFields& fields) {
    // The map holds positions and no copies, so the list must stay unchanged while its index is in
    // use.
    std::unordered_map<CString, std::vector<int>> index;
    for (int i = 0; i < fields.GetSize(); ++i) index[Lower(fields[i].Name)].push_back(i);
    return index;
}

// Returns a pointer into the list, or null when the name is unknown or has no such row. With two
// rows under a name, rows 0 and 1 are found and row 2 is null.
const CFormField* FindRow(const CFormFields& fields,
                          const std::unordered_map<CString, std::vector<int>>& index,
                          const CString& name, int row) {
    const auto found = index.find(Lower(name));
    if (found == index.end() || row < 0 || row >= static_cast<int>(found->second.size()))
        return nullptr;
    return &fields[found->second[static_cast<std::size_t>(row)]];
}

// The task's key and a grid line's order are filled in by the system, never typed.
bool IsSystemColumn(const CColumn& column) {
    return column.ColumnName.CompareNoCase(u"TaskID") == 0 ||
           column.ColumnName.CompareNoCase(u"GridOrder") == 0;
}

// The no-break space counts as a blank here, and an empty text is blank too.
bool IsBlankText(const CString& text) {
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] != u' ' && text[i] != u'\t' && text[i] != u'\r' && text[i] != u'\n' &&
            text[i] != u'\u00A0')
            return false;
    return true;
}

// A label's text without the blanks and the colon or star around it.
CString LabelText(CString text) {
    // No-break spaces become plain ones so that they are trimmed like the others. The loops then
    // peel off one sign at a time and trim again: "* Amount: *" loses the last star, the colon and
    // then the first star, which leaves "Amount".
    text.Replace(u'\u00A0', u' ');
    text.Trim();
    while (!text.IsEmpty() &&
           (text[text.GetLength() - 1] == u':' || text[text.GetLength() - 1] == u'\uFF1A' ||
            text[text.GetLength() - 1] == u'*')) {
        text = text.Left(text.GetLength() - 1);
        text.Trim();
    }
    while (!text.IsEmpty() && text[0] == u'*') {
        text = text.Mid(1);
        text.Trim();
    }
    // A long text is the page's, not a label.
    return text.GetLength() > 60 ? CString() : text;
}

// The comparison is exact, so it relies on the document giving tag names in upper case.
bool IsField(IDomElement* e) {
    const CString tag = e->tagName();
    return tag == u"INPUT" || tag == u"TEXTAREA" || tag == u"SELECT";
}

// The message span beside the field, or none.
IDomElement* NoteOf(IDomElement* field) {
    const std::optional<CString> key = field->getAttribute(kNoteKey);
    IDomElement* parent = field->parentElement();
    if (!key || parent == nullptr) return nullptr;
    // The search also returns spans deeper down, hence the check of the span's own parent. The key
    // tells notes apart where several fields share one parent.
    for (IDomElement* span : parent->getElementsByTagName(u"SPAN")) {
        if (span->getAttribute(kNoteKey) == key && span->parentElement() == parent) return span;
    }
    return nullptr;
}

CString MarkText(char16_t mark) {
    return mark == u',' ? CString(u",") : CString(u".");
}

// A cell's text as the signature table shows it: a no-break space for an empty one.
CString CellText(const CString& text) {
    return text.IsEmpty() ? CString(u"\u00A0") : text;
}

}  // namespace

CPelto::CPelto(IFormServerConnector& server, IPageHost& host, const CControlTexts& texts)
    : m_server(server), m_host(host), m_texts(texts) {}

// ---- load ----

BOOL CPelto::Load(IDomDocument& document, const CPageStart& start) {
    // The order of the steps matters: system names before the model, column definitions before
    // field values, grid records before the values that go into them. The start data is kept
    // because BuildSignatureTable reads its steps.
    m_start = start;
    try {
        std::unique_ptr<IFormServer> server = m_server.Open();
        server->OpenSysVariables(start.account, m_sysVariables);

        // The page's tables, and the model that names everything the page may read.
        auto page = std::make_shared<CPageIndex>(document);
        m_model = ComputePageModel(page, m_strBindTables, m_sysVariables);
        m_formTables = CFormTables(m_model.fieldTables, m_model.gridTables);

        // Stored rows of the task (process and view).
        CFormFields stored;
        // A new task has nothing stored, so the list stays empty in mode 1. Otherwise the rows of
        // the stored tables go into one list, where a value is found by its name and row.
        if (start.mode == 2 || start.mode == 3) {
            for (const CTable& table : m_model.storedTables) {
                CFormFields rows;
                server->GetFields(table.Name, static_cast<DWORD>(start.task.TASK_ID), rows);
                stored.Append(rows);
            }
        }

        m_tableCache.RemoveAll();
        // Must be filled before the steps below: the notes, the defaults and the shown form of
        // numbers look up their columns in this cache.
        m_tableCache.Load(*server, m_model.GetCachedTables());
        if (start.mode != 3) {
            // The notes go in before the grids are built, so that a record copied from a grid line
            // brings its note along. The new spans change the document, so the page is indexed
            // again. A viewed task takes no typing and gets no notes.
            AddFieldNotes(document);
            page = std::make_shared<CPageIndex>(document);
        }
        PrepareFields(page);

        // Grid records: the initial ones of a new task, else one per stored row of the grid's
        // table.
        page = std::make_shared<CPageIndex>(document);
        m_grids.Build(page);
        for (CFormGrid& grid : m_grids) {
            // Starts from no records and adds as many as the mode calls for. Outside mode 1 the
            // rows of the grid's first table count: three stored rows give three records, and a
            // grid without a table gets none.
            grid.DeleteAllRecords();
            const CTables tables(grid.GetBindTables());
            const int records = start.mode == 1    ? grid.GetInitRecords()
                                : tables.IsEmpty() ? 0
                                                   : stored.GetRows(tables[0].Name);
            grid.AddRecords(records);
        }

        // The records just added are new elements, which the index made before them does not
        // cover.
        page = std::make_shared<CPageIndex>(document);
        if (start.mode == 1) {
            FillFieldValues(page, m_sysVariables, stored, FALSE, FALSE);
        } else if (start.mode == 3) {
            FillViewValues(page, stored);
        } else {
            // When the server reports the form as already entered for this step, this pass writes
            // stored values alone and does not put a system variable or a default into a field
            // that has none.
            const BOOL storedOnly = server->IsFormInputed(start.task, start.form, start.step);
            FillFieldValues(page, m_sysVariables, stored, FALSE, storedOnly);
        }
        // The grid and calculation work below needs no server, so the connection is given up here.
        server.reset();

        for (CFormGrid& grid : m_grids) {
            grid.UpdateButtons();
            grid.Renumber(0, 0);
        }
        // Runs once the values are in place, with no single changed element to start from. A view
        // is made read-only after it.
        Recalculate(document, nullptr);
        if (start.mode == 3) MakeReadOnly(document);
        if (start.mode == 2 || start.mode == 3) BuildSignatureTable(document);
    } catch (const CBPException& error) {
        // What was filled before the error stays in the page; the caller learns of the failure
        // from FALSE.
        Report(error);
        return FALSE;
    }
    return TRUE;
}

void CPelto::GetBoundTableDefs(CTableCache& tables) const {
    // A bound table that the cache does not hold is passed over without an error.
    for (const CTable& name : CTables(m_strBindTables)) {
        const int i = m_tableCache.Find(name.Name);
        if (i >= 0) tables.Add(m_tableCache[i]);
    }
}

void CPelto::CollectPageSourceFields(const std::shared_ptr<CPageIndex>& page,
                                     CFormFields& fields) const {
    // The definitions of the bound tables are handed over with the fields; ComputePageModel
    // collects with an empty cache, as it runs before any definition is loaded.
    CTableCache bound;
    GetBoundTableDefs(bound);
    CFormElements::Collect(page, FALSE).CollectSourceFields(bound, fields);
}

void CPelto::CollectPageTagFields(const std::shared_ptr<CPageIndex>& page,
                                  CFormFields& fields) const {
    CFormElements::Collect(page, FALSE).CollectTagFields(fields);
}

void CPelto::FillFieldValues(const std::shared_ptr<CPageIndex>& page,
                             const CSysVariables& variables, const CFormFields& fields,
                             BOOL fillSelects, BOOL storedOnly) {
    // The first source with a value wins: the stored row of the data source, the system variable
    // it names, the stored row of the data tag, then the default of the first tag's column.
    // storedOnly drops the second and the fourth. An element that none of them serves keeps its
    // content.
    const auto index = IndexByName(fields);
    const CFormElements all = CFormElements::Collect(page, FALSE);
    for (const CFormElement& e : all) {
        if (fillSelects && e.IsSelect()) FillSelectOptions(e);
        const CDataSource source = e.GetDataSource();
        const CString tagText = e.GetDataTag();
        if (source.IsEmpty() && tagText.IsEmpty()) continue;
        // An element in a grid reads the stored row with its record's number, so record index 2
        // takes the third row. One outside the grids has a negative record and reads row 0.
        auto storedValue = [&](const CDataSource& ds) -> const CFormField* {
            if (ds.IsEmpty() || ds.IsExpression() || ds.IsSystemVariable(variables)) return nullptr;
            // Unknown names are turned away before the grids are asked. PrepareFields depends on
            // this: Load calls it before the grids are built, and it passes no stored fields.
            if (index.find(Lower(ds.m_strSource)) == index.end()) return nullptr;
            const int record = m_grids.GetRecordIndexOfElement(*page, e.GetSourceIndex());
            return FindRow(fields, index, ds.m_strSource, record < 0 ? 0 : record);
        };
        if (const CFormField* f = storedValue(source)) {
            e.SetValue(ShownValue(e, f->Value));
            continue;
        }
        if (!storedOnly && source.IsSystemVariable(variables)) {
            const int v = variables.Find(source.m_strSource);
            if (v >= 0) {
                // The variable's value goes in as it is, without the decimal mark and decimals
                // that ShownValue would apply.
                e.SetValue(variables[v].Value);
                continue;
            }
        }
        if (const CFormField* f = storedValue(CDataSource::Parse(tagText))) {
            e.SetValue(ShownValue(e, f->Value));
            continue;
        }
        if (storedOnly || tagText.IsEmpty()) continue;
        const std::vector<CString>& names = page->TagNames(e.GetSourceIndex());
        if (names.empty() || names.front().IsEmpty()) continue;
        const CColumn* column = m_tableCache.FindColumn(names.front());
        if (column != nullptr && column->HasDefault()) e.SetValue(ShownValue(e, column->Default));
    }
}

void CPelto::FillViewValues(const std::shared_ptr<CPageIndex>& page, const CFormFields& fields) {
    // With storedOnly set and no variables passed, this pass writes stored values alone, so that
    // today's system values do not appear in a task being viewed.
    FillFieldValues(page, CSysVariables(), fields, FALSE, TRUE);
}

void CPelto::PrepareFields(const std::shared_ptr<CPageIndex>& page) {
    // With no variables and no stored fields, what remains to fill is select options and column
    // defaults. Load does this before the grid records are added; values found in the later pass
    // replace the defaults.
    FillFieldValues(page, CSysVariables(), CFormFields(), TRUE, FALSE);
}

void CPelto::FillSelectOptions(const CFormElement& select) {
    const CString table = select.GetSelectBindTable();
    if (table.IsEmpty()) return;
    IDomElement* element = select.GetElement();
    try {
        CFormFields rows;
        {
            // Opened for this one read and closed at the end of the block. Load, which gets here
            // through PrepareFields, still holds its own connection meanwhile.
            std::unique_ptr<IFormServer> server = m_server.Open();
            server->GetAllFields(table, rows);
        }
        const auto index = IndexByName(rows);
        const int count = rows.GetRows(table);
        const CTables valueColumns(select.GetSelectValueColumn());
        const CString displayName = FormatString(u"%s.%s", table, select.GetSelectDisplayColumn());
        IDomDocument& document = select.GetPage()->Document();
        for (int r = 0; r < count; ++r) {
            // Several value columns are joined into one option value: 7 and "A" give "7;A". A
            // column with no stored field counts as empty text.
            CString value;
            for (const CTable& column : valueColumns) {
                const CFormField* f = FindRow(rows, index, table + u"." + column.Name, r);
                const CString v = f != nullptr ? CVariantValue(f->Value).ToString() : CString();
                value = value.IsEmpty() ? v : value + u";" + v;
            }
            const CFormField* display = FindRow(rows, index, displayName, r);
            IDomElement* option = document.createElement(u"option");
            option->setTextContent(display != nullptr ? CVariantValue(display->Value).ToString()
                                                      : CString());
            // Set apart from the text, so that the select's value comes from the value columns
            // while the user sees the display column.
            option->setValue(value);
            element->add(option);
        }
    } catch (const CBPException& error) {
        Report(error);
    }
    // Done after an error too, since some options may have been added by then and the index must
    // not go on with what it knew of the select.
    select.GetPage()->ForgetSelect(select.GetSourceIndex());
}

// ---- recalculation and page events ----

void CPelto::Recalculate(IDomDocument& document, IDomElement* changed) {
    // The document may have changed since the last call, by a grid command for example, so the
    // page is indexed anew.
    auto page = std::make_shared<CPageIndex>(document);
    const CFormElements bound = CFormElements::Collect(page, TRUE);
    CCalcContext context(m_texts, m_calcBudget);
    context.mark = m_mark;
    const CFormElement element = CFormElement::Of(page, changed);
    CFormCalculator::Recalculate(context, bound, changed != nullptr ? &element : nullptr);
}

void CPelto::OnChange(IDomDocument& document, IDomEvent& event) {
    try {
        // A number field keeps what was typed (pasted, dropped) and says at once when it is no
        // number as this page writes them.
        IDomElement* target = event.target();
        // Restricted to fields that AddFieldNotes gave a note. The value is not rewritten here; a
        // readable number or an empty field clears the message, and turning it into the server's
        // form is left to CheckPostFields.
        if (target != nullptr && IsField(target) && NoteOf(target) != nullptr) {
            CStringArray names;
            CBFunc::SplitString(target->getAttribute(u"formDataTag").value_or(CString()), names);
            const CColumn* column = names.IsEmpty() ? nullptr : ColumnOfTag(names[0]);
            if (column != nullptr && CColumnCheck(column->GetDataType(), -1).IsNumeric()) {
                const NumberReading reading = ReadNumber(target->value(), m_mark);
                SetFieldMessage(target, reading.ok() ? CString()
                                                     : NumberMessage(reading.fault,
                                                                     FieldLabel(target, names[0])));
            }
        }
        // Also runs when the number was found faulty, as the message alone does not stop the
        // change.
        Recalculate(document, event.target());
    } catch (const CBPException& error) {
        Report(error);
    }
}

void CPelto::OnBeforeChange(IDomDocument&, IDomEvent& event) {
    IDomElement* target = event.target();
    if (target == nullptr) return;
    try {
        // The column of the element's first tag field, from the cache the load filled.
        CStringArray names;
        CBFunc::SplitString(target->getAttribute(u"formDataTag").value_or(CString()), names);
        if (names.IsEmpty() || names[0].IsEmpty()) return;
        const CColumn* column = m_tableCache.FindColumn(names[0]);
        if (column == nullptr) return;
        CInputChecker checker(column->GetDataType(), column->GetMaxLength(), column->NumericScale);
        checker.SetFormat(target->getAttribute(u"formDataFormat").value_or(CString()));
        const CString tag = target->tagName();
        if (tag.CompareNoCase(CString(u"INPUT")) != 0 &&
            tag.CompareNoCase(CString(u"TEXTAREA")) != 0)
            return;
        const std::optional<int> selStart = target->selectionStart();
        const std::optional<int> selEnd = target->selectionEnd();
        // Without a selection the place of the insertion is unknown, so the input is let through
        // unchecked.
        if (!selStart || !selEnd) return;
        // A key press inserts its character (a key name such as "Enter" inserts nothing to check);
        // a paste or drop inserts its text, which is checked character by character.
        const CString key = event.key();
        const bool press = event.type().Left(3).CompareNoCase(CString(u"key")) == 0;
        // A character beyond the 16-bit range comes as two units, the first between 0xD800 and
        // 0xDBFF. A key name such as "F1" also has two units but does not begin in that range.
        const bool character =
            key.GetLength() == 1 || (key.GetLength() == 2 && key[0] >= 0xD800 && key[0] <= 0xDBFF);
        if (press && !character) return;
        // The checker reads a point before the decimals: the page's mark stands for it. The other
        // mark ("," where "." is the mark, or the reverse) is let in as typed and the field says
        // how numbers are written here until it is gone: it is never dropped without a word, nor
        // read as a decimal mark or a thousands separator (see CheckPostFields).
        const bool numeric = checker.IsNumeric() != FALSE;
        const char16_t other = m_mark == u',' ? u'.' : u',';
        constexpr char16_t kOther = u'#';
        CString text = target->value();
        // The other mark must be replaced first. On a comma page "1.234,5" becomes "1#234,5" and
        // then "1#234.5"; in the reverse order both marks would end up as "#".
        if (numeric) {
            text.Replace(other, kOther);
            if (m_mark != u'.') text.Replace(m_mark, u'.');
        }
        int start = *selStart;
        int end = *selEnd;
        // Each character is tried on the text as it would stand after those before it, so a paste
        // meets the same rules as typing.
        for (int i = 0; i < key.GetLength(); ++i) {
            char16_t c = key[i];
            if (numeric) c = c == other ? kOther : c == m_mark ? u'.' : c;
            // Zero lets the character in. The other mark passes here and is reported after the
            // loop; a number goes through the key check, a text is held to its length, and a
            // column that is neither takes no input at all.
            const int refusal =
                numeric && c == kOther ? 0
                : numeric              ? checker.CColumnCheck::CheckKey(text, start, end, c)
                : checker.IsText()
                    ? (checker.CheckLength(text, start, end) ? 0 : CColumnCheck::kTooLong)
                    : CColumnCheck::kBadChar;
            if (refusal != 0) {
                // Cancels the whole event: one refused character in a paste keeps all of it out,
                // and the field stays as it was.
                event.preventDefault();
                m_host.Beep();
                // For a column that is neither number nor text the beep is the only answer.
                if (!numeric && !checker.IsText()) return;
                const CString label = FieldLabel(target, names[0]);
                // kBadChar can only come from a number at this point, since a text is refused for
                // its length alone. The remaining refusals lie below kBadChar: kBadChar - 1
                // selects the text one after kIdBadChar.
                CString message;
                if (refusal == CColumnCheck::kTooLong)
                    message = FormatString(m_texts.LoadResString(kIdTooLong), label,
                                           static_cast<int>(column->GetMaxLength()));
                else if (refusal == CColumnCheck::kBadChar)
                    message = NumberMessage(NumberFault::kNotANumber, label);
                else
                    message = FormatString(
                        m_texts.LoadResString(kIdBadChar +
                                              static_cast<UINT>(CColumnCheck::kBadChar - refusal)),
                        label);
                SetFieldMessage(target, message);
                return;
            }
            // The first character replaces the selection and the next ones follow it. Pasting "34"
            // over a selected "12" gives "3" with the caret at 1, then "34" with the caret at 2.
            start = std::clamp(start, 0, text.GetLength());
            end = std::clamp(end, start, text.GetLength());
            text = text.Left(start) + c + text.Mid(end);
            end = ++start;
        }
        // An event that brings no text leaves the field's message as it stands.
        if (key.GetLength() == 0) return;
        // The whole text is searched and not just the inserted part, so the hint stays while
        // another field position still holds the other mark.
        SetFieldMessage(target,
                        numeric && text.Find(kOther) >= 0
                            ? NumberMessage(NumberFault::kOtherMark, FieldLabel(target, names[0]))
                            : CString());
    } catch (const CBPException& error) {
        Report(error);
    }
}

// Returns an index for a date button alone: that of the element before the button, for the caller
// to work on. Other clicks are dealt with here and give nullopt, as does an error after it was
// reported.
std::optional<int> CPelto::OnMouseClick(IDomDocument& document, IDomEvent& event) {
    IDomElement* target = event.target();
    try {
        auto page = std::make_shared<CPageIndex>(document);
        const CFormElement e = CFormElement::Of(page, target);
        if (!e.HasElement()) return std::nullopt;
        const int g = m_grids.FindGridOfElement(*page, e.GetSourceIndex());
        // A command works on a copy of the grid; the page is what changes.
        CFormGrid grid = g >= 0 ? m_grids[g] : CFormGrid();
        if (e.IsRowCheckBox()) {
            if (g >= 0) grid.UpdateButtons();
        } else if (e.IsAddNewButton()) {
            if (g >= 0) grid.AddNew();
            // Recalculate makes its own index and so sees the new record, which the one built
            // above does not. Adding and deleting change the set of records and are followed by
            // it; the moves below are not.
            Recalculate(document, target);
        } else if (e.IsDeleteButton()) {
            if (g >= 0) grid.Delete(target);
            Recalculate(document, target);
        } else if (e.IsMoveUpButton()) {
            if (g >= 0) grid.MoveUp(target);
        } else if (e.IsMoveDownButton()) {
            if (g >= 0) grid.MoveDown(target);
        } else if (e.IsMoveToTopButton()) {
            if (g >= 0) grid.MoveToTop(target);
        } else if (e.IsMoveToEndButton()) {
            if (g >= 0) grid.MoveToEnd(target);
        } else if (e.IsBrowseDateButton()) {
            // A button at index 0 has no element before it.
            if (e.GetSourceIndex() > 0) return e.GetSourceIndexBefore();
        } else if (e.IsSelect()) {
            Recalculate(document, target);
        }
    } catch (const CBPException& error) {
        Report(error);
    }
    return std::nullopt;
}

// ---- posting and field errors ----

CPostedForm CPelto::CollectPostFields(IDomDocument& document) {
    // Elements are kept under their source index, the number a posted field carries in lParam.
    // CheckPostFields finds the element by that number, and MarkFieldError by the same number in
    // the server's error. The element itself is kept so that it can still be reached when the page
    // is indexed again.
    CPostedForm posted;
    auto page = std::make_shared<CPageIndex>(document);
    const CFormElements all = CFormElements::Collect(page, FALSE);
    std::vector<CFormElement> sources;
    all.CollectTagFields(posted.fields, sources);
    for (const CFormElement& e : sources) posted.elements[e.GetSourceIndex()] = e.GetElement();
    // Both lists are worked out, but only the grid tables go into the posted form.
    CTables fieldTables, gridTables;
    all.CollectTables(m_strBindTables, m_sysVariables, fieldTables, gridTables);
    posted.gridTables = gridTables.ToString();
    return posted;
}

CFieldErrorMarks CPelto::MarkFieldError(IDomDocument& document, const CPostedForm& posted,
                                        const CBPException& error) {
    // Each early return hands back the error unchanged with a null element; ShowFieldError takes
    // that as "no field found".
    CFieldErrorMarks marks{error, {}, nullptr};
    const DWORD code = error.GetErrCode();
    if (error.GetExtra() == -1 || code < kFirstFieldError || code > kLastFieldError) return marks;
    // The element this command sent the parameter for; a parameter it did not send names nothing.
    const auto sent = posted.elements.find(error.GetExtra());
    if (sent == posted.elements.end()) return marks;
    auto page = std::make_shared<CPageIndex>(document);
    const CFormElement e = CFormElement::Of(page, sent->second);
    if (!e.HasElement()) return marks;
    const bool choice = e.IsSelect() || e.IsRadio() || e.IsCheckBox();
    // A radio button or check box is marked with its whole group, since the missing choice
    // concerns all of its members. Without a group the element is marked alone.
    const CFormElements members = e.IsRadio() || e.IsCheckBox() ? e.GetGroup() : CFormElements();
    std::vector<IDomElement*> marked;
    if (members.GetSize() > 0) {
        for (const CFormElement& m : members) marked.push_back(m.GetElement());
    } else {
        marked.push_back(e.GetElement());
    }
    for (IDomElement* m : marked) {
        // The former colour is saved before the red is set, so that RestoreFieldError can put it
        // back.
        marks.marked.emplace_back(m, m->styleBackgroundColor());
        m->setStyleBackgroundColor(u"red");
    }
    e.Focus();
    marks.element = e.GetElement();
    // The first code is the empty value, worded differently for a choice and for a typed field.
    // The codes after it count up from 115: the second gives 115, the third 116.
    const UINT id = code == kFirstFieldError ? (choice ? kIdNullChoice : kIdNullField)
                                             : 115 + (code - kFirstFieldError - 1);
    // The field as the user knows it, never the column's name or a code.
    const auto Label = [&] {
        const std::vector<CString>& names = page->TagNames(e.GetSourceIndex());
        return FieldLabel(e.GetElement(), names.empty() ? e.GetDataTag() : names.front());
    };
    CString message;
    if (code == tessaron::kErrValueTooLong) {
        // This message alone takes a number besides the label. If the column cannot be looked up,
        // 0 is shown and the user still gets the message.
        int maxLength = 0;
        try {
            const CFormField first = e.GetFirstTagField();
            if (const CColumn* column = m_tableCache.FindColumn(first.Name))
                maxLength = column->GetMaxLength();
        } catch (const CBPException&) {
            maxLength = 0;
        }
        message = FormatString(m_texts.LoadResString(id), Label(), maxLength);
    } else {
        message = FormatString(m_texts.LoadResString(id), Label());
    }
    // Only the description is replaced; the code and the other fields of the server's block stay
    // as they came.
    CBlock block = error.GetBlock();
    block.m_Fields[2] = CField(message);
    marks.error = CBPException(block);
    return marks;
}

void CPelto::RestoreFieldError(const CFieldErrorMarks& marks) {
    // Safe to call with marks that hold no elements: then nothing is changed.
    for (const auto& [element, color] : marks.marked) element->setStyleBackgroundColor(color);
}

void CPelto::ShowFieldError(IDomDocument& document, const CPostedForm& posted,
                            const CBPException& error) {
    const CFieldErrorMarks marks = MarkFieldError(document, posted, error);
    if (marks.element == nullptr) {
        // A required column the page has no field for: named by its column, still no code.
        const DWORD code = error.GetErrCode();
        const CString text = error.GetDescription();
        // The column's name is taken from between the first two quotation marks of the
        // description: "Orders.Amount" there is shown as "Amount". Without a pair, or with nothing
        // inside it, the error is reported as it came.
        const int open = text.Find(u'"');
        const int close = open < 0 ? -1 : text.Find(u'"', open + 1);
        if (code == kFirstFieldError && close > open + 1) {
            CBlock block = error.GetBlock();
            block.m_Fields[2] =
                CField(FormatString(m_texts.LoadResString(kIdNullField),
                                    FieldLabel(nullptr, text.Mid(open + 1, close - open - 1))));
            m_host.ReportFieldError(CBPException(block));
            return;
        }
        Report(marks.error);
        return;
    }
    // The message beside the field outlasts the host's dialog, while the red goes as soon as the
    // host returns. A host that does not wait for its dialog can call MarkFieldError and
    // RestoreFieldError itself.
    SetFieldMessage(marks.element, marks.error.GetDescription());
    m_host.ReportFieldError(marks.error);
    RestoreFieldError(marks);
}

std::optional<CString> CPelto::CheckPostFields(CPostedForm& posted) {
    // Stops at the first field with a fault and returns its message; nullopt means the fields may
    // be sent. Numbers are rewritten in `posted` on the way, while the page keeps what the user
    // typed.
    for (int i = 0; i < posted.fields.GetSize(); ++i) {
        CFormField& f = posted.fields[i];
        if (f.FieldType == 2) continue;  // a serial number the server makes
        const auto sent = posted.elements.find(f.lParam);
        if (sent == posted.elements.end()) continue;
        IDomElement* field = sent->second;
        const CColumn* column = ColumnOfTag(f.Name);
        // A name without a known column cannot be checked here and is posted as it is.
        if (column == nullptr) continue;
        const CString label = FieldLabel(field, f.Name);
        CString message;
        const bool numeric = CColumnCheck(column->GetDataType(), -1).IsNumeric() != FALSE;
        if (IsBlankText(f.Text)) {
            if (IsRequired(*column, field)) {
                const CString tag = field->tagName();
                const bool choice =
                    tag == u"SELECT" || field->type() == u"radio" || field->type() == u"checkbox";
                message = FormatString(m_texts.LoadResString(choice ? kIdNullChoice : kIdNullField),
                                       label);
            } else if (numeric) {
                // A number field holding nothing but blanks is sent as empty; blanks in a text
                // column are left as typed.
                f.Text = CString();
            }
        } else if (numeric) {
            // On a comma page "64,90" is sent as "64.90", while "64.90" stops the post with a
            // message.
            const NumberReading reading = ReadNumber(f.Text, m_mark);
            if (reading.ok())
                f.Text = reading.text;
            else
                message = NumberMessage(reading.fault, label);
        }
        if (message.IsEmpty()) continue;
        SetFieldMessage(field, message);
        field->focus();
        return message;
    }
    return std::nullopt;
}

CString CPelto::FieldLabel(IDomElement* field, const CString& tagName) {
    // Tries the closest description first: the field's own attributes, the text around it, the
    // table cell to its left, and at last the column's name. A candidate that LabelText empties,
    // for being too long for instance, passes the turn to the next.
    if (field != nullptr) {
        for (const char16_t* name : {u"aria-label", u"title"}) {
            const CString text = LabelText(field->getAttribute(name).value_or(CString()));
            if (!text.IsEmpty()) return text;
        }
        IDomElement* parent = field->parentElement();
        if (parent != nullptr) {
            // The text around the field is its label only if no second visible field shares it. A
            // form or the body is too wide a container to name one field.
            int fields = 0;
            for (IDomElement* e : parent->getElementsByTagName(u"*"))
                if (IsField(e) && e->type() != u"hidden") ++fields;
            const CString tag = parent->tagName();
            if (fields == 1 && tag != u"FORM" && tag != u"BODY") {
                CString text = parent->textContent();
                // An earlier message in the note is part of the parent's text and would otherwise
                // be repeated inside the new label.
                if (IDomElement* note = NoteOf(field)) {
                    const CString said = note->textContent();
                    if (!said.IsEmpty()) text.Replace(said, CString());
                }
                // "Amount: [field] EUR": the label is what stands before the colon.
                for (const char16_t colon : {u':', u'\uFF1A'}) {
                    // A colon at the very start is not cut at, as that would leave nothing.
                    const int at = text.Find(colon);
                    if (at > 0) text = text.Left(at);
                }
                text = LabelText(text);
                if (!text.IsEmpty()) return text;
            }
            // A form laid out as a table: the label in the cell before the field's.
            const int cell = tag == u"TD" || tag == u"TH" ? parent->cellIndex() : -1;
            IDomElement* row = cell > 0 ? parent->parentElement() : nullptr;
            if (row != nullptr) {
                const DomElements cells = row->cells();
                // `cell - 1` is read below, so a cell index equal to the count is still within
                // range.
                if (static_cast<std::size_t>(cell) <= cells.size()) {
                    const CString text =
                        LabelText(cells[static_cast<std::size_t>(cell) - 1]->textContent());
                    if (!text.IsEmpty()) return text;
                }
            }
        }
    }
    // "orders.amount" becomes "Amount". Only the letters a to z are raised; another first
    // character stays as it is.
    const int dot = tagName.ReverseFind(u'.');
    CString name = dot < 0 ? tagName : tagName.Mid(dot + 1);
    name.Trim();
    if (!name.IsEmpty() && name[0] >= u'a' && name[0] <= u'z')
        name.SetAt(0, static_cast<char16_t>(name[0] - u'a' + u'A'));
    return name;
}

const CColumn* CPelto::ColumnOfTag(const CString& tagName) const {
    if (tagName.IsEmpty()) return nullptr;
    // A failed lookup is treated like an unknown column, so that callers leave the field unchecked
    // instead of giving up the whole load or post.
    try {
        return m_tableCache.FindColumn(tagName);
    } catch (const CBPException&) {
        return nullptr;
    }
}

bool CPelto::IsRequired(const CColumn& column, IDomElement* field) const {
    // The page's own attribute is enough, even for a column that allows null. Otherwise a column
    // is required when nobody but the user can supply its value: no null, no default, no identity
    // and no system column.
    if (field != nullptr && field->getAttribute(u"required")) return true;
    return column.AllowNull() == 0 && !column.HasDefault() && column.IsIDENTITY() == 0 &&
           !IsSystemColumn(column);
}

CComVariant CPelto::ShownValue(const CFormElement& element, const CComVariant& value) const {
    // Other elements get the value as stored: a select, for one, has option values without the
    // page's mark and decimals, and a converted number would not match them.
    if (!element.IsTextInput() && !element.IsTextArea() && !element.IsLabel()) return value;
    const CFormField first = element.GetFirstTagField();
    const CColumn* column = ColumnOfTag(first.Name);
    if (column == nullptr || !CColumnCheck(column->GetDataType(), -1).IsNumeric()) return value;
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return value;
    const CString stored = CVariantValue(value).ToString();
    // A stored 189.5 with two decimals appears as "189,50" on a comma page; CheckPostFields turns
    // the mark back before the post.
    return CComVariant(
        ShowNumber(stored, m_mark, CInputChecker::ShownDecimals(*column, element.GetDataFormat())));
}

void CPelto::AddFieldNotes(IDomDocument& document) {
    auto page = std::make_shared<CPageIndex>(document);
    struct Note {
        IDomElement* field;
        bool numeric;
        bool required;
    };
    // The list is completed before the document is touched, because the spans added below would
    // put the index out of step with it.
    std::vector<Note> notes;
    for (const CFormElement& e : CFormElements::Collect(page, TRUE)) {
        if (!e.IsTextInput() && !e.IsTextArea() && !e.IsSelect()) continue;
        const std::vector<CString>& names = page->TagNames(e.GetSourceIndex());
        // A field that posts to several columns has no single column whose type or null rule could
        // be applied.
        if (names.size() != 1) continue;
        const CColumn* column = ColumnOfTag(names.front());
        if (column == nullptr) continue;
        const bool numeric = CColumnCheck(column->GetDataType(), -1).IsNumeric() != FALSE;
        const bool required = IsRequired(*column, e.GetElement());
        if (numeric || required) notes.push_back({e.GetElement(), numeric, required});
    }
    int key = 0;
    for (const Note& note : notes) {
        IDomElement* field = note.field;
        if (note.required) {
            field->setAttribute(u"aria-required", u"true");
            // A placeholder written in the page is kept, and a select has no such attribute.
            if (field->tagName() != u"SELECT" && !field->getAttribute(u"placeholder"))
                field->setAttribute(u"placeholder", m_texts.LoadResString(kIdRequired));
        }
        // A phone shows the keys of a number, its decimal mark among them.
        if (note.numeric && !field->getAttribute(u"inputmode"))
            field->setAttribute(u"inputmode", u"decimal");
        IDomElement* parent = field->parentElement();
        if (parent == nullptr) continue;
        // One number per field. Copies of a grid line repeat it, which does no harm because NoteOf
        // looks under the field's own parent.
        const CString k = FormatString(u"%d", key++);
        IDomElement* span = document.createElement(u"span");
        span->setAttribute(u"class", kNoteClass);
        span->setAttribute(kNoteKey, k);
        span->setAttribute(u"role", u"alert");
        span->setAttribute(u"hidden", u"");
        field->setAttribute(kNoteKey, k);
        // After the field: put before it, then the field before the span.
        parent->insertBefore(span, field);
        parent->insertBefore(field, span);
    }
}

void CPelto::MakeReadOnly(IDomDocument& document) {
    auto page = std::make_shared<CPageIndex>(document);
    for (const CFormElement& e : CFormElements::Collect(page, FALSE)) {
        IDomElement* field = e.GetElement();
        const bool gridButton = e.IsAddNewButton() || e.IsDeleteButton() || e.IsMoveUpButton() ||
                                e.IsMoveDownButton() || e.IsMoveToTopButton() ||
                                e.IsMoveToEndButton() || e.IsBrowseDateButton();
        // These controls are switched off whether bound or not, as they would alter the records of
        // a task that is only being viewed.
        if (gridButton || e.IsRowCheckBox()) {
            field->setDisabled(true);
        } else if (!e.IsBound()) {
            continue;
        } else if (e.IsTextInput() || e.IsTextArea()) {
            // A read-only text can still be selected and copied, which a disabled one may not
            // allow. Selects, radio buttons and check boxes do not honour "readonly" and are
            // disabled instead.
            field->setAttribute(u"readonly", u"");
        } else if (e.IsInput() || e.IsSelect()) {
            field->setDisabled(true);
        }
    }
}

void CPelto::SetFieldMessage(IDomElement* field, const CString& text) {
    if (field == nullptr) return;
    // Clearing a field that has no message ends here. For an empty text the erase also takes the
    // field out of the set, so a second clearing does nothing.
    if (text.IsEmpty() && m_messaged.erase(field) == 0) return;
    if (!text.IsEmpty()) m_messaged.insert(field);
    if (text.IsEmpty())
        field->removeAttribute(u"aria-invalid");
    else
        field->setAttribute(u"aria-invalid", u"true");
    IDomElement* note = NoteOf(field);
    // A field without a note, such as one with several tags, still carries the aria-invalid mark
    // set above.
    if (note == nullptr) return;
    // The note has the role "alert", and writing the same text again could make a screen reader
    // repeat it.
    if (note->textContent() == text) return;
    note->setTextContent(text);
    if (text.IsEmpty())
        note->setAttribute(u"hidden", u"");
    else
        note->removeAttribute(u"hidden");
}

CString CPelto::NumberMessage(NumberFault fault, const CString& label) const {
    const CString mark = MarkText(m_mark);
    // This text takes the label and the mark twice, the other one the label and the mark once; the
    // message texts must have matching places. Two marks and a misplaced sign share the wording
    // for "not a number".
    if (fault == NumberFault::kOtherMark)
        return FormatString(m_texts.LoadResString(kIdOtherMark), label, mark, mark);
    return FormatString(m_texts.LoadResString(kIdNotANumber), label, mark);
}

// ---- signature table ----

void CPelto::BuildSignatureTable(IDomDocument& document) {
    IDomElement* body = document.body();
    if (body == nullptr) return;
    for (int i = 0; i < 2; ++i) body->appendChild(document.createElement(u"br"));
    IDomElement* table = document.createElement(u"table");
    const std::pair<const char16_t*, const char16_t*> kTableAttributes[] = {
        {u"id", u"sysTbSign"},  {u"cellSpacing", u"0"}, {u"borderColorDark", u"white"},
        {u"cellPadding", u"0"}, {u"width", u"100%"},    {u"borderColorLight", u"black"},
        {u"border", u"1"}};
    for (const auto& [name, value] : kTableAttributes) table->setAttribute(name, value);
    body->appendChild(table);

    IDomElement* head = table->insertRow(-1);
    head->setAttribute(u"bgcolor", u"lightgrey");
    head->setAttribute(u"height", u"30");
    // One width for each of the five columns, together 100%. The headings are five texts with
    // consecutive ids from kIdHeadNumber on.
    const char16_t* const kWidths[] = {u"4%", u"15%", u"18%", u"20%", u"43%"};
    for (int c = 0; c < 5; ++c) {
        IDomElement* cell = head->insertCell(-1);
        IDomElement* strong = document.createElement(u"strong");
        strong->setTextContent(m_texts.LoadResString(kIdHeadNumber + static_cast<UINT>(c)));
        cell->appendChild(strong);
        cell->setAttribute(u"align", u"center");
        cell->setAttribute(u"width", kWidths[c]);
    }

    const CString pattern = m_texts.LoadResString(kIdDatePattern);
    int n = 0;
    for (const CBProc& step : m_start.allSteps) {
        const bool listed = step.PRC_Type == 1 || step.PRC_Type == 2 || step.PRC_Type == 9;
        // Steps passed over here do not raise n, so the numbers shown run on without gaps and the
        // row colours alternate properly.
        if (!listed || step.PRC_Finished == 0) continue;
        ++n;
        IDomElement* row = table->insertRow(-1);
        row->setAttribute(u"bgcolor", n % 2 == 1 ? u"GhostWhite" : u"LightYellow");

        // The number between two line images.
        IDomElement* number = row->insertCell(-1);
        IDomElement* inner = document.createElement(u"table");
        for (const auto& [name, value] :
             {std::pair{u"cellspacing", u"0"}, std::pair{u"cellpadding", u"0"},
              std::pair{u"border", u"0"}, std::pair{u"align", u"center"}})
            inner->setAttribute(name, value);
        IDomElement* line = inner->insertRow(-1);
        // Three cells in one line: an image, the number, an image.
        for (int part = 0; part < 3; ++part) {
            IDomElement* cell = line->insertCell(-1);
            if (part == 1) {
                cell->setTextContent(FormatString(u"%d", n));
                continue;
            }
            IDomElement* image = document.createElement(u"img");
            image->setAttribute(u"src", u"img/line2.gif");
            image->setAttribute(u"border", u"0");
            cell->appendChild(image);
        }
        number->appendChild(inner);
        number->setAttribute(u"align", u"center");

        // The order must follow the headings, whose first column is the number cell made above.
        const std::pair<CString, const char16_t*> cells[] = {
            {step.PRC_NodeName, u"center"},
            {step.PRC_ProcUser, u"center"},
            {FormatDateTime(step.PRC_ProcTime, pattern), u"center"},
            {step.PRC_Note, u"left"}};
        for (const auto& [text, align] : cells) {
            IDomElement* cell = row->insertCell(-1);
            cell->setTextContent(CellText(text));
            cell->setAttribute(u"align", align);
        }
    }
}

}  // namespace pelto
