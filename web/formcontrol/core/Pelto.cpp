#include "web/formcontrol/core/Pelto.h"

#include <algorithm>
#include <unordered_map>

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
constexpr DWORD kFirstFieldError = 0xC0021011;
constexpr DWORD kLastFieldError = 0xC0021017;
constexpr DWORD kErrTooLong = 0xC0021017;

CString Lower(const CString& text) {
    CString out = text;
    out.MakeLower();
    return out;
}

// The stored fields by lower-case name: position k of a name is its k-th row.
std::unordered_map<CString, std::vector<int>> IndexByName(const CFormFields& fields) {
    std::unordered_map<CString, std::vector<int>> index;
    for (int i = 0; i < fields.GetSize(); ++i) index[Lower(fields[i].Name)].push_back(i);
    return index;
}

const CFormField* FindRow(const CFormFields& fields,
                          const std::unordered_map<CString, std::vector<int>>& index,
                          const CString& name, int row) {
    const auto found = index.find(Lower(name));
    if (found == index.end() || row < 0 || row >= static_cast<int>(found->second.size()))
        return nullptr;
    return &fields[found->second[static_cast<std::size_t>(row)]];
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
        if (start.mode == 2 || start.mode == 3) {
            for (const CTable& table : m_model.storedTables) {
                CFormFields rows;
                server->GetFields(table.Name, static_cast<DWORD>(start.task.TASK_ID), rows);
                stored.Append(rows);
            }
        }

        m_tableCache.RemoveAll();
        m_tableCache.Load(*server, m_model.GetCachedTables());
        PrepareFields(page);

        // Grid records: the initial ones of a new task, else one per stored row of the grid's
        // table.
        page = std::make_shared<CPageIndex>(document);
        m_grids.Build(page);
        for (CFormGrid& grid : m_grids) {
            grid.DeleteAllRecords();
            const CTables tables(grid.GetBindTables());
            const int records = start.mode == 1    ? grid.GetInitRecords()
                                : tables.IsEmpty() ? 0
                                                   : stored.GetRows(tables[0].Name);
            grid.AddRecords(records);
        }

        page = std::make_shared<CPageIndex>(document);
        if (start.mode == 1) {
            FillFieldValues(page, m_sysVariables, stored, FALSE, FALSE);
        } else if (start.mode == 3) {
            FillViewValues(page, stored);
        } else {
            const BOOL storedOnly = server->IsFormInputed(start.task, start.form, start.step);
            FillFieldValues(page, m_sysVariables, stored, FALSE, storedOnly);
        }
        server.reset();

        for (CFormGrid& grid : m_grids) {
            grid.UpdateButtons();
            grid.Renumber(0, 0);
        }
        Recalculate(document, nullptr);
        if (start.mode == 2 || start.mode == 3) BuildSignatureTable(document);
    } catch (const CBPException& error) {
        Report(error);
        return FALSE;
    }
    return TRUE;
}

void CPelto::GetBoundTableDefs(CTableCache& tables) const {
    for (const CTable& name : CTables(m_strBindTables)) {
        const int i = m_tableCache.Find(name.Name);
        if (i >= 0) tables.Add(m_tableCache[i]);
    }
}

void CPelto::CollectPageSourceFields(const std::shared_ptr<CPageIndex>& page,
                                     CFormFields& fields) const {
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
    const auto index = IndexByName(fields);
    const CFormElements all = CFormElements::Collect(page, FALSE);
    for (const CFormElement& e : all) {
        if (fillSelects && e.IsSelect()) FillSelectOptions(e);
        const CDataSource source = e.GetDataSource();
        const CString tagText = e.GetDataTag();
        if (source.IsEmpty() && tagText.IsEmpty()) continue;
        auto storedValue = [&](const CDataSource& ds) -> const CFormField* {
            if (ds.IsEmpty() || ds.IsExpression() || ds.IsSystemVariable(variables)) return nullptr;
            if (index.find(Lower(ds.m_strSource)) == index.end()) return nullptr;
            const int record = m_grids.GetRecordIndexOfElement(*page, e.GetSourceIndex());
            return FindRow(fields, index, ds.m_strSource, record < 0 ? 0 : record);
        };
        if (const CFormField* f = storedValue(source)) {
            e.SetValue(f->Value);
            continue;
        }
        if (!storedOnly && source.IsSystemVariable(variables)) {
            const int v = variables.Find(source.m_strSource);
            if (v >= 0) {
                e.SetValue(variables[v].Value);
                continue;
            }
        }
        if (const CFormField* f = storedValue(CDataSource::Parse(tagText))) {
            e.SetValue(f->Value);
            continue;
        }
        if (storedOnly || tagText.IsEmpty()) continue;
        const std::vector<CString>& names = page->TagNames(e.GetSourceIndex());
        if (names.empty() || names.front().IsEmpty()) continue;
        const CColumn* column = m_tableCache.FindColumn(names.front());
        if (column != nullptr && column->HasDefault()) e.SetValue(column->Default);
    }
}

void CPelto::FillViewValues(const std::shared_ptr<CPageIndex>& page, const CFormFields& fields) {
    FillFieldValues(page, CSysVariables(), fields, FALSE, TRUE);
}

void CPelto::PrepareFields(const std::shared_ptr<CPageIndex>& page) {
    FillFieldValues(page, CSysVariables(), CFormFields(), TRUE, FALSE);
}

void CPelto::FillSelectOptions(const CFormElement& select) {
    const CString table = select.GetSelectBindTable();
    if (table.IsEmpty()) return;
    IDomElement* element = select.GetElement();
    try {
        CFormFields rows;
        {
            std::unique_ptr<IFormServer> server = m_server.Open();
            server->GetAllFields(table, rows);
        }
        const auto index = IndexByName(rows);
        const int count = rows.GetRows(table);
        const CTables valueColumns(select.GetSelectValueColumn());
        const CString displayName = FormatString(u"%s.%s", table, select.GetSelectDisplayColumn());
        IDomDocument& document = select.GetPage()->Document();
        for (int r = 0; r < count; ++r) {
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
            option->setValue(value);
            element->add(option);
        }
    } catch (const CBPException& error) {
        Report(error);
    }
    select.GetPage()->ForgetSelect(select.GetSourceIndex());
}

// ---- recalculation and page events ----

void CPelto::Recalculate(IDomDocument& document, IDomElement* changed) {
    auto page = std::make_shared<CPageIndex>(document);
    const CFormElements bound = CFormElements::Collect(page, TRUE);
    CCalcContext context(m_texts, m_calcBudget);
    const CFormElement element = CFormElement::Of(page, changed);
    CFormCalculator::Recalculate(context, bound, changed != nullptr ? &element : nullptr);
}

void CPelto::OnChange(IDomDocument& document, IDomEvent& event) {
    try {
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
        if (!selStart || !selEnd) return;
        // A key press inserts its character (a key name such as "Enter" inserts nothing to check);
        // a paste or drop inserts its text, which is checked character by character.
        const CString key = event.key();
        const bool press = event.type().Left(3).CompareNoCase(CString(u"key")) == 0;
        const bool character =
            key.GetLength() == 1 || (key.GetLength() == 2 && key[0] >= 0xD800 && key[0] <= 0xDBFF);
        if (press && !character) return;
        CString text = target->value();
        int start = *selStart;
        int end = *selEnd;
        for (int i = 0; i < key.GetLength(); ++i) {
            if (!checker.CheckKey(text, start, end, key[i])) {
                event.preventDefault();
                m_host.Beep();
                return;
            }
            start = std::clamp(start, 0, text.GetLength());
            end = std::clamp(end, start, text.GetLength());
            text = text.Left(start) + key[i] + text.Mid(end);
            end = ++start;
        }
    } catch (const CBPException& error) {
        Report(error);
    }
}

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
    CPostedForm posted;
    auto page = std::make_shared<CPageIndex>(document);
    const CFormElements all = CFormElements::Collect(page, FALSE);
    std::vector<CFormElement> sources;
    all.CollectTagFields(posted.fields, sources);
    for (const CFormElement& e : sources) posted.elements[e.GetSourceIndex()] = e.GetElement();
    CTables fieldTables, gridTables;
    all.CollectTables(m_strBindTables, m_sysVariables, fieldTables, gridTables);
    posted.gridTables = gridTables.ToString();
    return posted;
}

CFieldErrorMarks CPelto::MarkFieldError(IDomDocument& document, const CPostedForm& posted,
                                        const CBPException& error) {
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
    const CFormElements members = e.IsRadio() || e.IsCheckBox() ? e.GetGroup() : CFormElements();
    std::vector<IDomElement*> marked;
    if (members.GetSize() > 0) {
        for (const CFormElement& m : members) marked.push_back(m.GetElement());
    } else {
        marked.push_back(e.GetElement());
    }
    for (IDomElement* m : marked) {
        marks.marked.emplace_back(m, m->styleBackgroundColor());
        m->setStyleBackgroundColor(u"red");
    }
    e.Focus();
    marks.element = e.GetElement();
    const UINT id = code == kFirstFieldError ? (choice ? kIdNullChoice : kIdNullField)
                                             : 115 + (code - kFirstFieldError - 1);
    CString message;
    if (code == kErrTooLong) {
        int maxLength = 0;
        try {
            const CFormField first = e.GetFirstTagField();
            if (const CColumn* column = m_tableCache.FindColumn(first.Name))
                maxLength = column->GetMaxLength();
        } catch (const CBPException&) {
            maxLength = 0;
        }
        message = FormatString(m_texts.LoadResString(id), e.GetDataTag(), maxLength);
    } else {
        message = FormatString(m_texts.LoadResString(id), e.GetDataTag());
    }
    CBlock block = error.GetBlock();
    block.m_Fields[2] = CField(message);
    marks.error = CBPException(block);
    return marks;
}

void CPelto::RestoreFieldError(const CFieldErrorMarks& marks) {
    for (const auto& [element, color] : marks.marked) element->setStyleBackgroundColor(color);
}

void CPelto::ShowFieldError(IDomDocument& document, const CPostedForm& posted,
                            const CBPException& error) {
    const CFieldErrorMarks marks = MarkFieldError(document, posted, error);
    Report(marks.error);
    RestoreFieldError(marks);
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
