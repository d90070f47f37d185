/*
 * Finds the form control's object in a page and reads or rewrites its list of bound tables,
 * working on the page as text so that what lies outside the edit keeps its characters. PageText
 * locates tags and attributes by position, and WithAttribute cuts and joins the text at those
 * positions, which hold only for the text they were found in. A page that has the control gets
 * just its parameter changed; one without it gets the object and then the missing event calls on
 * its first body and form tags. SplitTableList and JoinTableList turn a list into names and back.
 */
#include "ocx/formeditor/core/FormControlMarkup.h"

#include <optional>

namespace lumira {

namespace {

// FindParameter looks for this name, but the markup strings below spell it out again. Change them
// together, or a parameter that was written would not be found afterwards.
constexpr char16_t kBindTables[] = u"BindTables";

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}

// One attribute of a start tag, by positions in the page: its name, and its value without quotes
// (valueBegin == -1 when it has none).
struct Attribute {
    int nameBegin = 0;
    int nameEnd = 0;
    int valueBegin = -1;
    int valueEnd = -1;
    bool quoted = false;
};

// A start tag: "<" at `begin`, its ">" at `end`.
struct Tag {
    int begin = -1;
    int end = -1;
};

// Holds the page and a lower-case copy of it. Positions found in one are used in the other, so
// lowering must not change the length.
class PageText {
public:
    explicit PageText(const CString& text) : m_text(text), m_lower(text) { m_lower.MakeLower(); }

    // The first start tag of that (lower-case) name at or after `from`, outside comments and
    // server script; none when there is none.
    std::optional<Tag> FindTag(const char16_t* name, int from, int before = -1) const {
        const int stop = before < 0 ? m_text.GetLength() : before;
        const CString open = CString(u"<") + name;
        for (int at = from; at < stop; ++at) {
            if (m_text.GetAt(at) != u'<') continue;
            if (StartsAt(at, u"<!--")) {
                const int close = m_text.Find(u"-->", at + 4);
                if (close < 0) return std::nullopt;
                // This is the last character of the closing mark; the loop's own step then moves
                // past it.
                at = close + 2;
                continue;
            }
            if (StartsAt(at, u"<%")) {
                const int close = m_text.Find(u"%>", at + 2);
                if (close < 0) return std::nullopt;
                at = close + 1;
                continue;
            }
            if (m_lower.Mid(at, open.GetLength()) != open) continue;
            const int after = at + open.GetLength();
            // The name must end here, or a search for param would also match a longer name that
            // begins with it.
            if (after < m_text.GetLength() && !IsSpace(m_text.GetAt(after)) &&
                m_text.GetAt(after) != u'>' && m_text.GetAt(after) != u'/')
                continue;
            const int end = TagEnd(at);
            if (end < 0) return std::nullopt;
            return Tag{at, end};
        }
        return std::nullopt;
    }

    // The ">" that ends the tag starting at `at` (outside quoted values), -1 when none does.
    int TagEnd(int at) const {
        // A ">" inside quotes is passed over: in title="x>y"> it is the second one that ends the
        // tag.
        char16_t quote = 0;
        for (int i = at + 1; i < m_text.GetLength(); ++i) {
            const char16_t c = m_text.GetAt(i);
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                return i;
            }
        }
        return -1;
    }

    std::optional<Attribute> FindAttribute(const Tag& tag, const char16_t* name) const {
        CString wanted(name);
        wanted.MakeLower();
        int i = tag.begin + 1;
        while (i < tag.end && !IsSpace(m_text.GetAt(i)) && m_text.GetAt(i) != u'/') ++i;
        while (i < tag.end) {
            while (i < tag.end && (IsSpace(m_text.GetAt(i)) || m_text.GetAt(i) == u'/')) ++i;
            Attribute a;
            a.nameBegin = i;
            while (i < tag.end && !IsSpace(m_text.GetAt(i)) && m_text.GetAt(i) != u'=' &&
                   m_text.GetAt(i) != u'/')
                ++i;
            a.nameEnd = i;
            // The name is empty at the tag's end or at a stray "=". Without this break a stray "="
            // would leave i where it is and the loop would not end.
            if (a.nameEnd == a.nameBegin) break;
            // Looks ahead for "=" while i stays at the name's end, so in readonly class=box the
            // first name gets no value and the next pass goes on to class.
            int j = i;
            while (j < tag.end && IsSpace(m_text.GetAt(j))) ++j;
            if (j < tag.end && m_text.GetAt(j) == u'=') {
                ++j;
                while (j < tag.end && IsSpace(m_text.GetAt(j))) ++j;
                if (j < tag.end && (m_text.GetAt(j) == u'"' || m_text.GetAt(j) == u'\'')) {
                    const char16_t quote = m_text.GetAt(j);
                    const int close = m_text.Find(quote, j + 1);
                    a.quoted = true;
                    a.valueBegin = j + 1;
                    a.valueEnd = close < 0 || close > tag.end ? tag.end : close;
                    i = a.valueEnd + 1;
                } else {
                    // Only whitespace or the tag's end closes an unquoted value, so the slash in
                    // a/b belongs to it.
                    a.valueBegin = j;
                    while (j < tag.end && !IsSpace(m_text.GetAt(j))) ++j;
                    a.valueEnd = j;
                    i = j;
                }
            }
            if (m_lower.Mid(a.nameBegin, a.nameEnd - a.nameBegin) == wanted) return a;
        }
        return std::nullopt;
    }

    // Returns the raw text with its entities still in it. A missing value and an empty one both
    // give an empty string.
    CString Value(const Attribute& a) const {
        return a.valueBegin < 0 ? CString() : m_text.Mid(a.valueBegin, a.valueEnd - a.valueBegin);
    }

    // The control's object: its start tag, and where its inner markup ends (its "</object", or
    // the end of its start tag when it is never closed).
    std::optional<std::pair<Tag, int>> FindControlObject() const {
        CString classId(kControlClassId);
        classId.MakeLower();
        for (int from = 0;;) {
            const std::optional<Tag> tag = FindTag(u"object", from);
            if (!tag) return std::nullopt;
            const std::optional<Attribute> id = FindAttribute(*tag, u"classid");
            CString value = id ? Value(*id) : CString();
            value.MakeLower();
            // A substring match, because the attribute carries clsid: before the id; both sides
            // are lowered, so letter case does not matter. Other objects on the page are passed
            // over.
            if (value.Find(classId) >= 0) {
                const int close = m_lower.Find(u"</object", tag->end);
                // Without a closing tag the inner range is empty, so FindParameter finds none and
                // WithBindTables adds a parameter right after the start tag.
                return std::make_pair(*tag, close < 0 ? tag->end + 1 : close);
            }
            from = tag->end + 1;
        }
    }

    // The BindTables parameter inside the object.
    std::optional<Tag> FindParameter(const std::pair<Tag, int>& object) const {
        for (int from = object.first.end + 1;;) {
            const std::optional<Tag> param = FindTag(u"param", from, object.second);
            if (!param) return std::nullopt;
            const std::optional<Attribute> name = FindAttribute(*param, u"name");
            if (name && Value(*name).CompareNoCase(kBindTables) == 0) return param;
            from = param->end + 1;
        }
    }

    const CString& Text() const { return m_text; }

private:
    bool StartsAt(int at, const char16_t* what) const {
        const CString w(what);
        return m_text.Mid(at, w.GetLength()) == w;
    }

    CString m_text;
    CString m_lower;
};

// Each character is looked at once, so the "&" of an entity just written is not escaped again:
// a&"b becomes a&amp;&quot;b.
CString Escaped(const CString& value) {
    CString out;
    for (int i = 0; i < value.GetLength(); ++i) {
        const char16_t c = value.GetAt(i);
        if (c == u'&') {
            out += u"&amp;";
        } else if (c == u'"') {
            out += u"&quot;";
        } else if (c == u'<') {
            out += u"&lt;";
        } else if (c == u'>') {
            out += u"&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

CString Unescaped(CString value) {
    value.Replace(CString(u"&quot;"), CString(u"\""));
    value.Replace(CString(u"&#39;"), CString(u"'"));
    value.Replace(CString(u"&lt;"), CString(u"<"));
    value.Replace(CString(u"&gt;"), CString(u">"));
    // The ampersand has to come last: &amp;lt; stands for the text &lt;, and replacing it first
    // would turn that into a bare "<".
    value.Replace(CString(u"&amp;"), CString(u"&"));
    return value;
}

// The text with the attribute of the tag set to `value` (added before the tag's end when absent).
CString WithAttribute(const PageText& page, const Tag& tag, const char16_t* name,
                      const CString& value) {
    const CString& text = page.Text();
    const std::optional<Attribute> a = page.FindAttribute(tag, name);
    const CString quoted = u"\"" + Escaped(value) + u"\"";
    if (!a) {
        // In a self-closing tag the attribute goes in before the slash, which stays next to the
        // ">".
        int at = tag.end;
        if (at > tag.begin && text.GetAt(at - 1) == u'/') --at;
        return text.Left(at) + u" " + name + u"=" + quoted + text.Mid(at);
    }
    if (a->valueBegin < 0) return text.Left(a->nameEnd) + u"=" + quoted + text.Mid(a->nameEnd);
    if (a->quoted) return text.Left(a->valueBegin) + Escaped(value) + text.Mid(a->valueEnd);
    // The new value may hold a space, which would end an unquoted value, so quotes are added.
    return text.Left(a->valueBegin) + quoted + text.Mid(a->valueEnd);
}

// The calls into the control that a tag lacks, added.
CString WithCalls(const CString& text, const char16_t* tagName,
                  std::initializer_list<std::pair<const char16_t*, const char16_t*>> calls) {
    CString out = text;
    for (const auto& [attribute, method] : calls) {
        // The text is parsed again on each pass, because an added attribute moves the positions
        // behind it.
        const PageText page(out);
        const std::optional<Tag> tag = page.FindTag(tagName, 0);
        // A handler that the page already has is kept, whatever it calls.
        if (!tag || page.FindAttribute(*tag, attribute)) continue;
        out =
            WithAttribute(page, *tag, attribute, CString(kControlObjectId) + u"." + method + u"()");
    }
    return out;
}

}  // namespace

CString ControlObjectMarkup(const CString& bindTables) {
    return CString(u"<object id=\"") + kControlObjectId + u"\" classid=\"clsid:" + kControlClassId +
           u"\"><param name=\"BindTables\" value=\"" + Escaped(bindTables) + u"\"></object>";
}

CString BindTablesOf(const CString& text, bool* found) {
    const PageText page(text);
    const auto object = page.FindControlObject();
    // Lets the caller tell a page without the control from a control with an empty list, as both
    // return an empty string.
    if (found != nullptr) *found = object.has_value();
    if (!object) return CString();
    const std::optional<Tag> param = page.FindParameter(*object);
    if (!param) return CString();
    const std::optional<Attribute> value = page.FindAttribute(*param, u"value");
    return value ? Unescaped(page.Value(*value)) : CString();
}

CString WithBindTables(const CString& text, const CString& tables) {
    const PageText page(text);
    if (const auto object = page.FindControlObject()) {
        if (const std::optional<Tag> param = page.FindParameter(*object))
            return WithAttribute(page, *param, u"value", tables);
        const int at = object->first.end + 1;
        return text.Left(at) + u"<param name=\"BindTables\" value=\"" + Escaped(tables) + u"\">" +
               text.Mid(at);
    }
    // A page without the control: the object goes before the first form, then the page calls it.
    int at = 0;
    if (const std::optional<Tag> form = page.FindTag(u"form", 0)) {
        at = form->begin;
    } else if (const std::optional<Tag> body = page.FindTag(u"body", 0)) {
        at = body->end + 1;
    }
    // The object on a line of its own, with the page's own line end.
    const CString lineEnd = text.Find(u"\r\n") >= 0 ? CString(u"\r\n") : CString(u"\n");
    const CString withObject = text.Left(at) + ControlObjectMarkup(tables) + lineEnd + text.Mid(at);
    const CString withBody = WithCalls(withObject, u"body", {{u"onload", u"onload"}});
    // Pairs of tag attribute and control method, whose names can differ: onkeypress calls
    // onbeforechange.
    return WithCalls(withBody, u"form",
                     {{u"onclick", u"onmouseclick"},
                      {u"onchange", u"onchange"},
                      {u"onkeypress", u"onbeforechange"}});
}

// Commas and semicolons both separate names. "A; b,a,," gives A and b: blanks are trimmed, empty
// names are dropped, and of names that differ only in case the first spelling stays.
std::vector<CString> SplitTableList(const CString& list) {
    std::vector<CString> names;
    CString rest = list;
    rest.Replace(CString(u","), CString(u";"));
    int at = 0;
    // After a trailing separator, at equals the length and the last name is empty; it counts as
    // known and is dropped, and the next step ends the loop.
    while (at <= rest.GetLength()) {
        int end = rest.Find(u';', at);
        if (end < 0) end = rest.GetLength();
        CString name = rest.Mid(at, end - at);
        name.Trim();
        bool known = name.IsEmpty();
        for (const CString& have : names) known = known || have.CompareNoCase(name) == 0;
        if (!known) names.push_back(name);
        at = end + 1;
    }
    return names;
}

// Puts semicolons between the names, so a list that was split at commas comes back with
// semicolons.
CString JoinTableList(const std::vector<CString>& names) {
    CString out;
    for (const CString& name : names) out += (out.IsEmpty() ? u"" : u";") + name;
    return out;
}

}  // namespace lumira
