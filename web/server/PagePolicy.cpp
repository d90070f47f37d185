/*
 * Builds the Content-Security-Policy values. SitePolicy is one constant text, while FormPagePolicy
 * runs the page through InlineCollector, which gathers digests of inline code while parsing, and
 * Sources writes them out as source expressions. A browser compares digests over the exact text,
 * so inline code changed after the policy was built no longer runs.
 */
#include "web/server/PagePolicy.h"

#include <set>
#include <vector>

#include "platform/auth/Digest.h"
#include "platform/html/HtmlParser.h"

namespace tessaron::web {
namespace {

// Closes both policies, hence no semicolon at its end. Frame-ancestors, base-uri and form-action
// are named because default-src does not cover them.
constexpr char kFixed[] =
    "default-src 'none'; img-src 'self'; connect-src 'self'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

// Collects the digests of what the page runs inline, as the browser parses it: the text of a
// script or style element, an event handler's and a style attribute's value, a "javascript:"
// link.
class InlineCollector : public HtmlSink {
public:
    std::set<std::string> scripts;
    std::set<std::string> styles;
    bool handlers = false;  // event handlers or links: the policy needs 'unsafe-hashes'
    bool styleAttributes = false;

    void StartElement(std::string_view tag,
                      const std::vector<std::pair<std::string, std::string>>& attributes) override {
        // A script with a src attribute is covered by 'self', and browsers ignore its inline text,
        // so that text gets no digest.
        bool external = false;
        for (const auto& [name, value] : attributes) {
            if (name == "src") external = true;
            if (name.size() > 2 && name.compare(0, 2, "on") == 0) {
                scripts.insert(Sha256Base64(value));
                handlers = true;
            } else if (name == "style") {
                styles.insert(Sha256Base64(value));
                styleAttributes = true;
            } else if ((name == "href" || name == "action") && IsScriptUrl(value)) {
                scripts.insert(Sha256Base64(value));
                handlers = true;
            }
        }
        const bool script = tag == "script" && !external;
        const bool style = tag == "style";
        // Elements of other kinds are pushed too, so that each EndElement pops the entry of its
        // own element; both stacks must grow and shrink together.
        m_open.push_back(script ? Kind::kScript : style ? Kind::kStyle : Kind::kOther);
        m_text.emplace_back();
    }
    void EndElement() override {
        if (m_open.empty()) return;
        // The digest waits for the end of the element because its text may arrive in several
        // pieces, which Text joins.
        if (m_open.back() == Kind::kScript) scripts.insert(Sha256Base64(m_text.back()));
        if (m_open.back() == Kind::kStyle) styles.insert(Sha256Base64(m_text.back()));
        m_open.pop_back();
        m_text.pop_back();
    }
    void Text(std::string_view text) override {
        if (!m_open.empty() && m_open.back() != Kind::kOther) m_text.back() += text;
    }

private:
    enum class Kind { kScript, kStyle, kOther };

    static bool IsScriptUrl(std::string_view value) {
        std::string lower;
        for (char ch : value.substr(0, 11)) {
            if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
            lower += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        }
        return lower.rfind("javascript:", 0) == 0;
    }

    std::vector<Kind> m_open;
    std::vector<std::string> m_text;
};

std::string Sources(const std::set<std::string>& digests) {
    std::string text;
    // Each digest brings its own leading space, so an empty set adds nothing and leaves the
    // directive with 'self' alone. The set also drops repeats: the same handler on ten buttons is
    // listed once.
    for (const std::string& digest : digests) text += " 'sha256-" + digest + "'";
    return text;
}

}  // namespace

const std::string& SitePolicy() {
    static const std::string policy = std::string("script-src 'self'; style-src 'self'; ") + kFixed;
    return policy;
}

std::string FormPagePolicy(std::string_view pageHtml) {
    InlineCollector inline_;
    ParseHtml(pageHtml, inline_);
    // 'wasm-unsafe-eval' lets the page compile WebAssembly, nothing else: no eval of scripts.
    std::string policy = "script-src 'self' 'wasm-unsafe-eval'";
    // Browsers match digests against event handlers and style attributes only with this keyword,
    // so it is added per directive and only where the page has such code.
    if (inline_.handlers) policy += " 'unsafe-hashes'";
    policy += Sources(inline_.scripts) + "; style-src 'self'";
    if (inline_.styleAttributes) policy += " 'unsafe-hashes'";
    return policy + Sources(inline_.styles) + "; " + kFixed;
}

}  // namespace tessaron::web
