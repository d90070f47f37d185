// Keeps a form page's server script ("<%" ... "%>") intact through the design view. Before the
// page is loaded into the browser engine each block is replaced by a placeholder the engine keeps
// as it stands: a comment between elements, a plain token inside a tag, an attribute value, a
// comment, a textarea or a title; inside script and style the block stays as it is. After the
// engine serialises the page, every placeholder becomes its block again, byte for byte.
// Attribute names get back the spelling the page gave them. Placeholders carry a nonce drawn for
// each load, so text of the page is never taken for one.
//
// Thread safety: one guard per loaded page; not shared between threads.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumira {

class CMarkupGuard {
public:
    // A fresh nonce of 16 lower-case hexadecimal digits.
    static std::string NewNonce();

    // `nonce` is made of lower-case letters and digits.
    explicit CMarkupGuard(std::string nonce) : m_nonce(std::move(nonce)) {}

    // The page (UTF-8) with its blocks replaced, or nothing when the page already holds this
    // guard's placeholder prefix (draw another nonce then). Forgets the blocks of an earlier call.
    std::optional<std::string> Protect(std::string_view page);

    // The serialised page with every placeholder turned back into its block, and every
    // attribute name the engine wrote in lower case spelt as the page first spelt it (the form
    // markup's own names, such as formDataSrc, as the markup spells them).
    std::string Unprotect(std::string_view serialised) const;

    // The blocks (their text) whose placeholder no longer occurs in `serialised`, in page order.
    std::vector<std::string> MissingBlocks(std::string_view serialised) const;

    std::size_t BlockCount() const { return m_blocks.size(); }

private:
    struct Block {
        std::string text;
        bool asComment = false;             // placeholder is a comment node, not a token
        bool followedByEmptyValue = false;  // the page had ="" right after the block
    };
    std::string Token(std::size_t index) const;
    // Calls visit(start, end, block index) for every placeholder of this guard in the text, in
    // order.
    template <class Visit>
    void ForEachToken(std::string_view text, Visit visit) const;

    std::string m_nonce;
    std::vector<Block> m_blocks;
    std::map<std::string, std::string> m_spellings;  // lower case -> spelling to write
};

}  // namespace lumira
