/*
 * Splits one line of an HTML page with embedded server and client script into coloured blocks, and
 * carries the parser state on to the next line. ParseHtmlLine takes the state returned for the
 * line before, so lines have to be parsed in order. LineColourer::Run hands each character to the
 * reader for server script, client script, tag or plain text, chosen by the bits in m_state. The
 * readers gather words in m_word, look them up in the lists and place blocks through Colour, each
 * a start position with a colour index. GetColor and GetBackColor turn an index into the colour to
 * draw with.
 */
#include "ocx/formeditor/core/HtmlColouring.h"

#include <cwctype>
#include <iterator>

namespace lumira {
namespace {

namespace st = line_state;
namespace ci = colour_index;

// The vocabulary, lower case. Order does not matter to a lookup; each list is scanned whole.
constexpr std::string_view kVBScriptKeywords[] = {
    "empty",   "null",          "boolean",  "byte",    "integer",  "currency", "long",
    "single",  "double",        "date",     "string",  "call",     "class",    "dim",
    "do",      "default",       "const",    "case",    "end",      "exit",     "erase",
    "execute", "executeglobal", "each",     "else",    "elseif",   "error",    "explicit",
    "false",   "for",           "function", "goto",    "get",      "getref",   "in",
    "if",      "loop",          "let",      "next",    "new",      "nothing",  "on",
    "option",  "public",        "property", "private", "preserve", "resume",   "randomize",
    "redim",   "step",          "select",   "set",     "sub",      "true",     "to",
    "then",    "until",         "while",    "wend",    "with",
};

// Matched by whole word, and IsWordChar counts the dot as part of a word: "obj.default" is looked
// up as one word and stays in the normal colour, while "default" on its own matches.
constexpr std::string_view kJScriptKeywords[] = {
    "break",      "case",      "catch",   "continue", "debugger",     "default",    "delete",
    "else",       "false",     "finally", "for",      "function",     "if",         "in",
    "instanceof", "new",       "null",    "return",   "switch",       "this",       "throw",
    "true",       "typeof",    "var",     "void",     "while",        "with",       "abstract",
    "boolean",    "byte",      "char",    "class",    "const",        "double",     "enum",
    "export",     "extends",   "final",   "float",    "goto",         "implements", "import",
    "int",        "interface", "long",    "native",   "package",      "private",    "protected",
    "public",     "short",     "static",  "super",    "synchronized", "throws",     "transient",
    "volatile",
};

// Entries must be lower case, because IsWord folds the page's word and not the entry; one with a
// capital letter would never match.
constexpr std::string_view kHtmlAttributes[] = {
    "formdatasrc",
    "formdatatag",
    "formdataformat",
    "updatetaskname",
    "inputtype",
    "buttontype",
    "gridrowcheck",
    "formbindtable",
    "gridheadrows",
    "griddynamicrows",
    "gridinitrows",
    "formgrid",
    "selectbindtable",
    "selectvaluecolumn",
    "selectdisplaycolumn",
    "!important",
    "@charset",
    "@font-face",
    "@import",
    "@media",
    "@page",
    "accelerator",
    "accesskey",
    "action",
    "activeelement",
    "align",
    "alink",
    "alinkcolor",
    "allowtransparency",
    "alt",
    "althtml",
    "altkey",
    "altleft",
    "appcodename",
    "appminorversion",
    "appname",
    "appversion",
    "autocomplete",
    "availheight",
    "availwidth",
    "background",
    "backgroundattachment",
    "backgroundcolor",
    "backgroundimage",
    "backgroundposition",
    "backgroundpositionx",
    "backgroundpositiony",
    "backgroundrepeat",
    "balance",
    "basehref",
    "behavior",
    "behaviorcookie",
    "behaviorpart",
    "bgcolor",
    "bgproperties",
    "blockdirection",
    "border",
    "borderbottom",
    "borderbottomcolor",
    "borderbottomstyle",
    "borderbottomwidth",
    "bordercollapse",
    "bordercolor",
    "bordercolordark",
    "bordercolorlight",
    "borderleft",
    "borderleftcolor",
    "borderleftstyle",
    "borderleftwidth",
    "borderright",
    "borderrightcolor",
    "borderrightstyle",
    "borderrightwidth",
    "borderstyle",
    "bordertop",
    "bordertopcolor",
    "bordertopstyle",
    "bordertopwidth",
    "borderwidth",
    "bottom",
    "bottommargin",
    "boundingheight",
    "boundingleft",
    "boundingtop",
    "boundingwidth",
    "browserlanguage",
    "bufferdepth",
    "button",
    "cancelbubble",
    "canhavechildren",
    "canhavehtml",
    "caption",
    "cellindex",
    "cellpadding",
    "cellspacing",
    "checked",
    "class",
    "classid",
    "classname",
    "clear",
    "clientheight",
    "clientleft",
    "clienttop",
    "clientwidth",
    "clientx",
    "clienty",
    "clip",
    "clipbottom",
    "clipleft",
    "clipright",
    "cliptop",
    "closed",
    "code",
    "codebase",
    "codetype",
    "color",
    "colordepth",
    "cols",
    "colspan",
    "compact",
    "complete",
    "content",
    "contenteditable",
    "contentoverflow",
    "contentwindow",
    "cookie",
    "cookieenabled",
    "coords",
    "cpuclass",
    "csstext",
    "ctrlkey",
    "ctrlleft",
    "cursor",
    "data",
    "datafld",
    "dataformatas",
    "datapagesize",
    "datasrc",
    "defaultcharset",
    "defaultchecked",
    "defaultselected",
    "defaultstatus",
    "defaultvalue",
    "defer",
    "designmode",
    "dialogarguments",
    "dialogheight",
    "dialogleft",
    "dialogtop",
    "dialogwidth",
    "dir",
    "direction",
    "disabled",
    "display",
    "document",
    "documentelement",
    "domain",
    "dropeffect",
    "dynsrc",
    "effectallowed",
    "encoding",
    "event",
    "expando",
    "face",
    "fgcolor",
    "filecreateddate",
    "filemodifieddate",
    "filesize",
    "fileupdateddate",
    "filter",
    "firstchild",
    "font",
    "fontfamily",
    "fontsize",
    "fontsmoothingenabled",
    "fontstyle",
    "fontvariant",
    "fontweight",
    "form",
    "frame",
    "frameborder",
    "frameelement",
    "framespacing",
    "fromelement",
    "hash",
    "haslayout",
    "height",
    "hidden",
    "hidefocus",
    "host",
    "hostname",
    "href",
    "hspace",
    "htmlfor",
    "htmltext",
    "httpequiv",
    "id",
    "imemode",
    "indeterminate",
    "index",
    "innerhtml",
    "innertext",
    "iscontenteditable",
    "isdisabled",
    "ismap",
    "isopen",
    "istextedit",
    "keycode",
    "lang",
    "language",
    "lastchild",
    "lastmodified",
    "layoutflow",
    "layoutgrid",
    "layoutgridchar",
    "layoutgridline",
    "layoutgridmode",
    "layoutgridtype",
    "left",
    "leftmargin",
    "length",
    "letterspacing",
    "linebreak",
    "lineheight",
    "link",
    "linkcolor",
    "liststyle",
    "liststyleimage",
    "liststyleposition",
    "liststyletype",
    "loop",
    "lowsrc",
    "margin",
    "marginbottom",
    "marginheight",
    "marginleft",
    "marginright",
    "margintop",
    "marginwidth",
    "maxlength",
    "media",
    "menuarguments",
    "method",
    "methods",
    "multiple",
    "name",
    "nameprop",
    "nextpage",
    "nextsibling",
    "nodename",
    "nodetype",
    "nodevalue",
    "nohref",
    "noresize",
    "noshade",
    "nowrap",
    "object",
    "offscreenbuffering",
    "offsetheight",
    "offsetleft",
    "offsetparent",
    "offsettop",
    "offsetwidth",
    "offsetx",
    "offsety",
    "online",
    "opener",
    "outerhtml",
    "outertext",
    "overflow",
    "overflowx",
    "overflowy",
    "owningelement",
    "padding",
    "paddingbottom",
    "paddingleft",
    "paddingright",
    "paddingtop",
    "pagebreakafter",
    "pagebreakbefore",
    "palette",
    "parent",
    "parentelement",
    "parentnode",
    "parentstylesheet",
    "parenttextedit",
    "parentwindow",
    "pathname",
    "pixelbottom",
    "pixelheight",
    "pixelleft",
    "pixelright",
    "pixeltop",
    "pixelwidth",
    "platform",
    "pluginspage",
    "port",
    "posbottom",
    "posheight",
    "position",
    "posleft",
    "posright",
    "postop",
    "poswidth",
    "previoussibling",
    "propertyname",
    "protocol",
    "pseudoclass",
    "qualifier",
    "readonly",
    "readystate",
    "reason",
    "recordnumber",
    "recordset",
    "referrer",
    "rel",
    "repeat",
    "returnvalue",
    "rev",
    "right",
    "rightmargin",
    "rowindex",
    "rows",
    "rowspan",
    "rubyalign",
    "rubyoverhang",
    "rubyposition",
    "rules",
    "savetype",
    "scopename",
    "screenleft",
    "screentop",
    "screenx",
    "screeny",
    "scroll",
    "scrollamount",
    "scrollbar3dlightcolor",
    "scrollbararrowcolor",
    "scrollbarbasecolor",
    "scrollbardarkshadowcolor",
    "scrollbarfacecolor",
    "scrollbarhighlightcolor",
    "scrollbarshadowcolor",
    "scrollbartrackcolor",
    "scrolldelay",
    "scrollheight",
    "scrolling",
    "scrollleft",
    "scrolltop",
    "scrollwidth",
    "search",
    "sectionrowindex",
    "selected",
    "selectedindex",
    "selector",
    "selectortext",
    "self",
    "shape",
    "shiftkey",
    "shiftleft",
    "size",
    "sourceindex",
    "span",
    "specified",
    "src",
    "srcelement",
    "srcfilter",
    "srcurn",
    "start",
    "status",
    "style",
    "stylefloat",
    "systemlanguage",
    "tabindex",
    "tablelayout",
    "tabstop",
    "tagname",
    "tagurn",
    "target",
    "text",
    "textalign",
    "textalignlast",
    "textautospace",
    "textdecoration",
    "textdecorationblink",
    "textdecorationlinethrough",
    "textdecorationnone",
    "textdecorationoverline",
    "textdecorationunderline",
    "textindent",
    "textjustify",
    "textkashidaspace",
    "texttransform",
    "textunderlineposition",
    "tfoot",
    "thead",
    "title",
    "toelement",
    "top",
    "topmargin",
    "truespeed",
    "type",
    "typedetail",
    "unicodebidi",
    "uniqueid",
    "units",
    "updateinterval",
    "url",
    "urlunencoded",
    "urn",
    "usemap",
    "useragent",
    "userlanguage",
    "valign",
    "value",
    "vcard_name",
    "verticalalign",
    "viewinheritstyle",
    "viewlink",
    "viewmastertab",
    "visibility",
    "vlink",
    "vlinkcolor",
    "volume",
    "vspace",
    "whitespace",
    "width",
    "wordbreak",
    "wordspacing",
    "wordwrap",
    "wrap",
    "writingmode",
    "x",
    "xmldocument",
    "xsldocument",
    "y",
    "zindex",
    "zoom",
};

// Full names with the "on", since the whole word is compared. ClassifyTagWord asks this list after
// the attribute list has failed, so a name put in both would take the attribute colour.
constexpr std::string_view kHtmlEvents[] = {
    "onabort",
    "onactivate",
    "onafterprint",
    "onafterupdate",
    "onbeforecopy",
    "onbeforecut",
    "onbeforedeactivate",
    "onbeforeeditfocus",
    "onbeforepaste",
    "onbeforeprint",
    "onbeforeunload",
    "onbeforeupdate",
    "onblur",
    "onbounce",
    "oncellchange",
    "onchange",
    "onclick",
    "oncontextmenu",
    "oncontrolselect",
    "oncopy",
    "oncut",
    "ondataavailable",
    "ondatasetchanged",
    "ondatasetcomplete",
    "ondblclick",
    "ondeactivate",
    "ondrag",
    "ondragend",
    "ondragenter",
    "ondragleave",
    "ondragover",
    "ondragstart",
    "ondrop",
    "onerror",
    "onerrorupdate",
    "onfilterchange",
    "onfinish",
    "onfocus",
    "onhelp",
    "onkeydown",
    "onkeypress",
    "onkeyup",
    "onlayoutcomplete",
    "onload",
    "onlosecapture",
    "onmousedown",
    "onmouseenter",
    "onmouseleave",
    "onmousemove",
    "onmouseout",
    "onmouseover",
    "onmouseup",
    "onpaste",
    "onpropertychange",
    "onreadystatechange",
    "onreset",
    "onresize",
    "onresizeend",
    "onresizestart",
    "onrowenter",
    "onrowexit",
    "onrowsdelete",
    "onrowsinserted",
    "onscroll",
    "onselect",
    "onselectionchange",
    "onselectstart",
    "onstart",
    "onstop",
    "onsubmit",
    "onunload",
};

// The word after "<" is compared as it stands, which is why "!doctype" carries its "!"; TextChar
// skips the "/" of an end tag, so the entries have none. "script" has to stay in this list:
// ClassifyTagWord tests for it after IsHtmlTag has matched, and without it the content of a script
// element would be read as plain text.
constexpr std::string_view kHtmlTags[] = {
    "!doctype",
    "a",
    "acronym",
    "address",
    "applet",
    "area",
    "attribute",
    "b",
    "base",
    "basefont",
    "bdo",
    "bgsound",
    "big",
    "blockquote",
    "body",
    "br",
    "button",
    "caption",
    "center",
    "cite",
    "clientinformation",
    "clipboarddata",
    "code",
    "col",
    "colgroup",
    "comment",
    "currentstyle",
    "custom",
    "datatransfer",
    "dd",
    "defaults",
    "del",
    "dfn",
    "dir",
    "div",
    "dl",
    "document",
    "dt",
    "em",
    "embed",
    "event",
    "external",
    "fieldset",
    "font",
    "form",
    "frame",
    "frameset",
    "head",
    "history",
    "hn",
    "hr",
    "html",
    "i",
    "iframe",
    "img",
    "input",
    "ins",
    "isindex",
    "kbd",
    "label",
    "legend",
    "li",
    "link",
    "listing",
    "location",
    "map",
    "marquee",
    "menu",
    "meta",
    "namespace",
    "navigator",
    "nextid",
    "nobr",
    "noframes",
    "noscript",
    "object",
    "ol",
    "option",
    "p",
    "page",
    "param",
    "plaintext",
    "popup",
    "pre",
    "q",
    "rt",
    "ruby",
    "rule",
    "runtimestyle",
    "s",
    "samp",
    "screen",
    "script",
    "select",
    "selection",
    "small",
    "span",
    "strike",
    "strong",
    "style",
    "stylesheet",
    "sub",
    "sup",
    "table",
    "tbody",
    "td",
    "textarea",
    "textnode",
    "textrange",
    "textrectangle",
    "tfoot",
    "th",
    "thead",
    "title",
    "tr",
    "tt",
    "u",
    "ul",
    "userprofile",
    "var",
    "wbr",
    "window",
    "xml",
    "xmp",
};

// Words of 100 characters or more match nothing. The list entries are all far shorter, so the
// limit just spares the scan; an HTML comment, which TagChar holds as one running word, can easily
// exceed it.
constexpr std::size_t kMaxWordLength = 99;

// Folds A to Z and leaves other characters alone, so lookups don't depend on the locale as
// std::towlower would.
char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

// Linear search; N is deduced from the array, so a list can grow without a count to keep in step.
template <std::size_t N>
bool InList(std::u16string_view word, const std::string_view (&list)[N]) {
    if (word.size() > kMaxWordLength) return false;
    for (std::string_view entry : list) {
        if (IsWord(word, entry)) return true;
    }
    return false;
}

// The dot and underscore join a name into one word for both script languages. Letters beyond ASCII
// count as far as the C locale's iswalnum says so.
bool IsWordChar(char16_t c) {
    return c == u'_' || c == u'.' || std::iswalnum(static_cast<std::wint_t>(c)) != 0;
}

// One line's pass. Positions are indices into the line.
class LineColourer {
public:
    // With a null blocks pointer the pass places nothing and just works out the state after the
    // line. Otherwise blocks are appended, and what the vector already holds is left alone.
    LineColourer(std::uint32_t state, std::u16string_view line, std::vector<TextBlock>* blocks)
        : m_state(state), m_line(line), m_blocks(blocks) {}

    std::uint32_t Run();

private:
    // The kit's rule: a block never goes before the one before it; one at the same position
    // replaces it, which draws the same.
    void Colour(std::size_t pos, int colour) {
        if (m_blocks == nullptr) return;
        // Blocks from before this pass belong to other lines and have positions of their own, so
        // neither the order rule nor the replacement may look at them.
        if (m_blocks->size() > m_firstBlock) {
            TextBlock& last = m_blocks->back();
            // Dropping the late block keeps the positions ascending. ClassifyTagWord relies on it
            // after an HTML comment, when the word to colour starts before the comment's own
            // block.
            if (last.charPos > int(pos)) return;
            if (last.charPos == int(pos)) {
                last.colorIndex = colour;
                return;
            }
        }
        m_blocks->push_back({int(pos), colour});
    }
    // ">" after a slash: the slash and the ">" are one closing mark, whatever a word or a
    // re-read put at either of them.
    void ColourFrom(std::size_t pos, int colour) {
        if (m_blocks != nullptr) {
            // Plain Colour would refuse a position before the last block, so the blocks at or
            // after pos are removed first. For "<br />" the last blocks are at 4 for the "/" as a
            // word and at 5 for the re-read ">"; both go, and one closing block at 4 takes their
            // place.
            while (m_blocks->size() > m_firstBlock && m_blocks->back().charPos >= int(pos))
                m_blocks->pop_back();
        }
        Colour(pos, colour);
    }
    // The colour a new block starts with when no word or mark has set one yet.
    int StateColour() const;
    bool Preceded(std::size_t i, char16_t c) const { return i > 0 && m_line[i - 1] == c; }
    // The bound keeps the look-ahead inside the line: a "<" as the last character is followed by
    // nothing, even if the next line begins with "%".
    bool Followed(std::size_t i, char16_t c) const {
        return i + 1 < m_line.size() && m_line[i + 1] == c;
    }
    // Needs an open word: with m_word at kNoWord the substr call would throw std::out_of_range.
    std::u16string_view Word(std::size_t end) const { return m_line.substr(m_word, end - m_word); }
    // Enters server script from inside a tag or client script. The outer bits stay set beside
    // kServerScript, so when ServerChar clears its own bits at "%>" the tag, quoted value or
    // script string goes on where it stopped. percent is the index of the "%" and must be at least
    // 1; callers make sure of that by testing for the "<" before it.
    void StartServerScript(std::size_t percent) {
        Colour(percent - 1, ci::kServerDelimiter);
        m_state = (m_state | st::kServerScript) & ~(st::kServerString | st::kServerComment);
        m_newBlock = true;
    }
    void ClassifyTagWord(std::size_t end);

    // Each returns false when the character must be read again.
    bool ServerChar(std::size_t& i);
    bool ClientChar(std::size_t& i);
    bool TagChar(std::size_t& i);
    // Has no result because plain text is never read twice; Run always moves on after it.
    void TextChar(std::size_t& i);

    static constexpr std::size_t kNoWord = std::size_t(-1);

    // Bits of line_state. Several may be set at once, as server script can sit inside a quoted
    // value inside a tag.
    std::uint32_t m_state;
    std::u16string_view m_line;
    std::vector<TextBlock>* m_blocks;
    // Initialised from m_blocks, so it has to be declared after it: members are initialised in the
    // order of declaration.
    std::size_t m_firstBlock = m_blocks != nullptr ? m_blocks->size() : 0;
    // Tells Run to place a block in the state's colour before the next character is read. It
    // starts true so that a line which continues a comment or string opens in that colour.
    bool m_newBlock = true;
    // Index of the first character of the word being gathered, or kNoWord. The word isn't coloured
    // until the character after it, or the end of the line, shows where it ends.
    std::size_t m_word = kNoWord;
};

// Tests the innermost state first, in the same order as Run picks a reader; the two orders have to
// agree, or a block would be drawn in the colour of a state that isn't being read.
int LineColourer::StateColour() const {
    if (m_state & st::kServerScript) return ci::kNormal;
    if (m_state & st::kClientScript) {
        if (m_state & (st::kClientDoubleString | st::kClientSingleString)) return ci::kClientString;
        if (m_state & st::kClientBlockComment) return ci::kClientComment;
        return ci::kNormal;
    }
    if (m_state & st::kInTag) {
        if (m_state & (st::kDoubleQuotedValue | st::kSingleQuotedValue)) return ci::kQuotedValue;
        if (m_state & st::kHtmlComment) return ci::kHtmlComment;
    }
    return ci::kNormal;
}

// Settles the open word, which ends before end, by what the tag expects at this point, and moves
// the expectation on: tag name, then attribute names, with a value after each "=". For "<a
// href=x>", "a" is a tag name, "href" an attribute name, and "x" an unquoted value after which
// attribute names are expected again.
void LineColourer::ClassifyTagWord(std::size_t end) {
    const std::u16string_view word = Word(end);
    if (m_state & st::kTagNameExpected) {
        if (IsHtmlTag(word)) {
            Colour(m_word, ci::kTagName);
            // The script element begins at the ">" of its start tag, not here, since its
            // attributes are still to come. An end tag must not set the bit, or the text after
            // "</script>" would be read as script.
            if (!(m_state & st::kEndTag) && IsWord(word, "script")) m_state |= st::kScriptStartTag;
        } else {
            Colour(m_word, ci::kUnknownName);
        }
        m_state = (m_state & ~st::kTagNameExpected) | st::kAttributeNameExpected;
    } else if (m_state & st::kAttributeNameExpected) {
        Colour(m_word, IsHtmlAttribute(word) ? ci::kAttributeName
                       : IsHtmlEvent(word)   ? ci::kEventName
                                             : ci::kUnknownName);
    } else if (m_state & st::kValueExpected) {
        Colour(m_word, ci::kUnquotedValue);
        m_state = (m_state & ~st::kValueExpected) | st::kAttributeNameExpected;
    }
    // Clearing the word is what lets the caller ask for the same character again without ending up
    // here a second time.
    m_word = kNoWord;
}

// Reads one character between "<%" and "%>". For "<%if%>" the blocks are a delimiter at 0, a
// keyword at 2 and a delimiter at 4: the "%" ends the word "if" and is read again, and the ">"
// then recolours the block at 4.
bool LineColourer::ServerChar(std::size_t& i) {
    const char16_t c = m_line[i];
    // Tested before comments and strings, so "%>" ends the script inside either of them. In "<%>"
    // the "%" already belongs to the opening mark, so that ">" closes nothing.
    if (c == u'>' && Preceded(i, u'%') && !(i >= 2 && m_line[i - 2] == u'<')) {
        Colour(i - 1, ci::kServerDelimiter);
        m_state &= ~(st::kServerScript | st::kServerString | st::kServerComment);
        m_word = kNoWord;
        m_newBlock = true;
        return true;
    }
    if (m_state & st::kServerComment) return true;
    if (m_state & st::kServerString) {
        if (c == u'"') {
            m_state &= ~st::kServerString;
            // The new block starts at the character after the quote, so the closing quote keeps
            // the string colour. A doubled quote inside a string simply ends one string and starts
            // another.
            m_newBlock = true;
        }
        return true;
    }
    if (IsWordChar(c)) {
        if (m_word == kNoWord) m_word = i;
        return true;
    }
    if (m_word != kNoWord) {
        const std::u16string_view word = Word(i);
        const std::size_t start = m_word;
        m_word = kNoWord;
        if (IsVBScriptKeyword(word)) {
            Colour(start, ci::kServerKeyword);
            // Reading the character again places a new block at it, which ends the keyword's
            // colour there; it may also be a quote or an apostrophe that needs its own handling.
            return false;
        }
        // "rem" counts as a comment once a non-word character follows it, so "remark" is an
        // ordinary word. The following character is part of the comment and isn't read again.
        if (IsWord(word, "rem")) {
            Colour(start, ci::kServerComment);
            m_state |= st::kServerComment;
            return true;
        }
    }
    if (c == u'<' && Followed(i, u'%')) {
        Colour(i, ci::kServerDelimiter);
        m_state = st::kServerScript;
        ++i;  // the "%"
        m_newBlock = true;
    } else if (c == u'"') {
        Colour(i, ci::kServerString);
        m_state |= st::kServerString;
    } else if (c == u'\'') {
        Colour(i, ci::kServerComment);
        m_state |= st::kServerComment;
    }
    return true;
}

// Reads one character of a script element. Two-character marks are recognised at their second
// character, so their colour is set from i - 1.
bool LineColourer::ClientChar(std::size_t& i) {
    constexpr std::uint32_t kScriptBits = st::kScriptStartTag | st::kClientScript |
                                          st::kClientLineComment | st::kClientBlockComment |
                                          st::kClientDoubleString | st::kClientSingleString;
    const char16_t c = m_line[i];
    // Looked for before strings and comments, so the end tag closes the script wherever it stands.
    // The eight characters are compared without regard to case once the "t" has been reached, and
    // i >= 7 keeps the start of the comparison and the step back inside the line.
    if (i >= 7 && IsWord(m_line.substr(i - 7, 8), "</script")) {
        // kClientScript has to be cleared before the step back: otherwise the same eight
        // characters would be found again and the loop would never end.
        m_state &= ~kScriptBits;
        m_word = kNoWord;
        i -= 7;  // the "<" is read again as text and opens the end tag
        return false;
    }
    if (m_state & st::kClientLineComment) return true;
    if (m_state & st::kClientBlockComment) {
        if (c == u'/' && Preceded(i, u'*')) {
            m_state &= ~st::kClientBlockComment;
            m_newBlock = true;
        }
        return true;
    }
    if (m_state & (st::kClientDoubleString | st::kClientSingleString)) {
        const std::uint32_t bit =
            (m_state & st::kClientDoubleString) ? st::kClientDoubleString : st::kClientSingleString;
        // Just the quote that opened the string can close it, so an apostrophe inside a
        // double-quoted string is ordinary text.
        const char16_t quote = bit == st::kClientDoubleString ? u'"' : u'\'';
        if (c == quote) {
            m_state &= ~bit;
            m_newBlock = true;
        } else if (c == u'%' && Preceded(i, u'<')) {
            StartServerScript(i);
        }
        return true;
    }
    if (IsWordChar(c)) {
        if (m_word == kNoWord) m_word = i;
        return true;
    }
    if (m_word != kNoWord) {
        const std::size_t start = m_word;
        const bool keyword = IsJScriptKeyword(Word(i));
        m_word = kNoWord;
        if (keyword) {
            Colour(start, ci::kClientKeyword);
            return false;
        }
    }
    // The "<" has already been read as an ordinary character and has ended any open word, so
    // m_word is clear when the server script starts.
    if (c == u'%' && Preceded(i, u'<')) {
        StartServerScript(i);
    } else if (c == u'"' || c == u'\'') {
        Colour(i, ci::kClientString);
        m_state |= c == u'"' ? st::kClientDoubleString : st::kClientSingleString;
    } else if (c == u'/' && Preceded(i, u'/')) {
        Colour(i - 1, ci::kClientComment);
        m_state |= st::kClientLineComment;
    } else if (c == u'*' && Preceded(i, u'/')) {
        Colour(i - 1, ci::kClientComment);
        m_state |= st::kClientBlockComment;
    }
    return true;
}

// Reads one character between "<" and ">". Quoted values and comments are handled first, because a
// ">", "=" or space inside them has no meaning for the tag.
bool LineColourer::TagChar(std::size_t& i) {
    const char16_t c = m_line[i];
    if (m_state & (st::kDoubleQuotedValue | st::kSingleQuotedValue)) {
        const std::uint32_t bit =
            (m_state & st::kDoubleQuotedValue) ? st::kDoubleQuotedValue : st::kSingleQuotedValue;
        const char16_t quote = bit == st::kDoubleQuotedValue ? u'"' : u'\'';
        // A quote after a backslash stays part of the value. At index 0 there is no character
        // before it on this line, so it closes.
        if (c == quote && (i == 0 || m_line[i - 1] != u'\\')) {
            m_state = (m_state & ~(bit | st::kValueExpected)) | st::kAttributeNameExpected;
            m_newBlock = true;
        } else if (c == u'%' && Preceded(i, u'<')) {
            StartServerScript(i);
        }
        return true;
    }
    // A comment is held as a state within the tag: kInTag remains set until its last ">", so Run
    // keeps coming here.
    if (m_state & st::kHtmlComment) {
        if (c == u'>' && i >= 2 && m_line[i - 1] == u'-' && m_line[i - 2] == u'-') {
            m_state &= ~st::kHtmlComment;
            // With the comment bit gone, the same ">" is read again as the end of the tag. In
            // "<!--a-->" the word begun at the "!" is settled first; its colour at 1 is dropped
            // because a block at 7 exists by then, and the ">" at 7 becomes the closing mark.
            return false;
        }
        return true;
    }
    // The "/" is not among these, so it can become a word or part of one; ColourFrom corrects that
    // when a ">" follows.
    const bool endsWord =
        c == u' ' || c == u'"' || c == u'\'' || c == u'<' || c == u'=' || c == u'>';
    if (endsWord && m_word != kNoWord) {
        ClassifyTagWord(i);
        // The ending character still has its own meaning, such as opening a value or closing the
        // tag, and gets it on the second reading, when no word is open.
        return false;
    }
    // Must come before the word handling below, where the "%" would be taken as the start of a
    // word.
    if (c == u'%' && Preceded(i, u'<')) {
        StartServerScript(i);
        return true;
    }
    if (!endsWord) {
        if (m_word == kNoWord) m_word = i;
        // Finds "<!--" at its second dash. The word stays open at the "!", and the comment colour
        // starts at the first dash: in a line beginning "<!--" that is position 2, found at i = 3.
        if (c == u'-' && i >= 2 && m_line[i - 1] == u'-' && m_line[i - 2] == u'!' &&
            Preceded(i - 2, u'<')) {
            Colour(i - 1, ci::kHtmlComment);
            m_state |= st::kHtmlComment;
        }
        return true;
    }
    if (c == u'"' || c == u'\'') {
        Colour(i, ci::kQuotedValue);
        m_state |= c == u'"' ? st::kDoubleQuotedValue : st::kSingleQuotedValue;
    } else if (c == u'>') {
        // Handles "/>" as a single mark. By now the "/" may have been coloured as a word and the
        // ">" given a block by the second reading.
        if (Preceded(i, u'/'))
            ColourFrom(i - 1, ci::kTagClose);
        else
            Colour(i, ci::kTagClose);
        // Taken before the tag's bits are cleared. The string and comment bits are cleared as
        // well, so that a script begins in plain code whatever an earlier one left behind.
        const bool script = (m_state & st::kScriptStartTag) != 0;
        m_state &= ~(st::kInTag | st::kEndTag | st::kTagNameExpected | st::kAttributeNameExpected |
                     st::kValueExpected);
        if (script) {
            m_state = (m_state | st::kClientScript) &
                      ~(st::kScriptStartTag | st::kClientLineComment | st::kClientBlockComment |
                        st::kClientDoubleString | st::kClientSingleString);
        }
        // Moves on from the "=" to a value. Accepting it while a value is already expected lets a
        // second "=" pass without losing that; straight after "<", where a tag name is due, it has
        // no effect.
        m_newBlock = true;
    } else if (c == u'=' && (m_state & (st::kAttributeNameExpected | st::kValueExpected))) {
        Colour(i, ci::kUnquotedValue);
        m_state = (m_state & ~st::kAttributeNameExpected) | st::kValueExpected;
        m_newBlock = true;
    }
    return true;
}

// Reads one character outside tags and script, where just "&nbsp;" and "<" matter.
void LineColourer::TextChar(std::size_t& i) {
    const char16_t c = m_line[i];
    // Recognised at the ";", then coloured from the "&" five characters back. Unlike the word
    // lookups, this comparison is case-sensitive.
    if (c == u';' && i >= 5 && m_line.substr(i - 5, 5) == u"&nbsp") {
        Colour(i - 5, ci::kNbsp);
        m_newBlock = true;
    } else if (c == u'<') {
        if (Followed(i, u'%')) {
            Colour(i, ci::kServerDelimiter);
            m_state |= st::kServerScript;
            // Steps over the second character of the mark. It takes the colour of the "<", and
            // ServerChar starts with the character after the "%".
            ++i;
        } else if (Followed(i, u'/')) {
            Colour(i, ci::kTagOpen);
            m_state = (m_state | st::kInTag | st::kEndTag | st::kTagNameExpected) &
                      ~(st::kAttributeNameExpected | st::kValueExpected);
            // Passing over the "/" keeps it out of the tag name, so "</b>" looks up "b".
            ++i;
        } else {
            Colour(i, ci::kTagOpen);
            m_state = (m_state | st::kInTag | st::kTagNameExpected) &
                      ~(st::kEndTag | st::kAttributeNameExpected | st::kValueExpected);
        }
        m_newBlock = true;
    }
}

// Walks the line once, apart from characters read again, and returns the state for the next line.
// A non-empty line gets its first block at position 0.
std::uint32_t LineColourer::Run() {
    const std::size_t n = m_line.size();
    // An empty line places no block, but a comment or other state that the mask keeps still passes
    // through it.
    if (n < 1) return m_state & st::kLineStateKept;
    std::size_t i = 0;
    while (i < n) {
        if (m_newBlock) {
            Colour(i, StateColour());
            m_newBlock = false;
        }
        // A reader may return false only after closing the word or clearing the state that led it
        // there; otherwise the same character would come back unchanged and the loop would not
        // end.
        bool advance = true;
        if (m_state & st::kServerScript) {
            advance = ServerChar(i);
        } else if (m_state & st::kClientScript) {
            advance = ClientChar(i);
        } else if (m_state & st::kInTag) {
            advance = TagChar(i);
        } else {
            TextChar(i);
        }
        if (advance)
            ++i;
        else
            m_newBlock = true;
    }
    // A word that reaches the end of the line has met no character to end it, so it is settled
    // here. In a tag this also moves the state: after a line ending in "<input" the tag name is no
    // longer expected.
    if (m_word != kNoWord) {
        if (m_state & st::kServerScript) {
            if (IsVBScriptKeyword(Word(n)))
                Colour(m_word, ci::kServerKeyword);
            else if (IsWord(Word(n), "rem"))
                Colour(m_word, ci::kServerComment);
        } else if (m_state & st::kClientScript) {
            if (IsJScriptKeyword(Word(n))) Colour(m_word, ci::kClientKeyword);
        } else if (m_state & st::kInTag) {
            ClassifyTagWord(n);
        }
    }
    // Bits outside kLineStateKept end with the line and are not seen by the next one.
    return m_state & st::kLineStateKept;
}

}  // namespace

// Pass the result for one line as the cookie of the next. When an edit changes a line's result,
// the lines below it have to be parsed again, since their cookies rest on it.
std::uint32_t ParseHtmlLine(std::uint32_t cookie, std::u16string_view line,
                            std::vector<TextBlock>* blocks) {
    return LineColourer(cookie, line, blocks).Run();
}

// Compares without regard to ASCII case. Just the word is folded, so the constant has to be lower
// case already; the lengths must match, so a prefix is no match.
bool IsWord(std::u16string_view word, std::string_view lowerCaseConstant) {
    if (word.size() > kMaxWordLength || word.size() != lowerCaseConstant.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended into an
        // unrelated 16-bit value.
        if (AsciiLower(word[k]) != char16_t(static_cast<unsigned char>(lowerCaseConstant[k])))
            return false;
    }
    return true;
}

bool IsVBScriptKeyword(std::u16string_view word) {
    return InList(word, kVBScriptKeywords);
}
bool IsJScriptKeyword(std::u16string_view word) {
    return InList(word, kJScriptKeywords);
}
bool IsHtmlAttribute(std::u16string_view word) {
    return InList(word, kHtmlAttributes);
}
bool IsHtmlEvent(std::u16string_view word) {
    return InList(word, kHtmlEvents);
}
bool IsHtmlTag(std::u16string_view word) {
    return InList(word, kHtmlTags);
}

// Gives either a system colour, which follows the user's settings, or fixed components marked with
// kNone. The cases are bare numbers, so changing a value in colour_index changes which colour it
// gets here.
ColourSpec GetColor(int index) {
    auto rgb = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return ColourSpec{SystemColour::kNone, r, g, b};
    };
    switch (index) {
        case 0:
        case 1:
            return {SystemColour::kWindow};
        case 2:
        case 29:
        case 32:
            return {SystemColour::kWindowText};
        case 3:
            return {SystemColour::kScrollBar};
        case 19:
            return {SystemColour::kButtonFace};
        case 4:
        case 16:
        case 27:
            return rgb(0, 0, 0);
        case 5:
            return rgb(255, 255, 255);
        case 8:
            return rgb(123, 0, 0);
        case 9:
        case 10:
        case 11:
        case 13:
        case 17:
        case 30:
        case 33:
            return rgb(0, 0, 255);
        case 12:
            return rgb(255, 0, 255);
        case 14:
            return rgb(128, 128, 128);
        case 15:
            return rgb(128, 0, 0);
        case 18:
            return rgb(0, 128, 192);
        case 28:
        case 31:
            return rgb(0, 128, 0);
        // An index without a case, including a negative one, shows as bright red. A new colour
        // index therefore needs a case above unless red is wanted.
        default:
            return rgb(255, 0, 0);
    }
}

// The server script marks stand out on yellow; other indices use the window's background.
ColourSpec GetBackColor(int index) {
    if (index == ci::kServerDelimiter) return {SystemColour::kNone, 255, 255, 0};
    return {SystemColour::kWindow};
}

}  // namespace lumira
