// SHA-256 in base64 against the published test vectors of the algorithm.
#include "platform/auth/Digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Digest, Sha256Base64OfTheStandardVectors) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
        {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tessaron::Sha256Base64(c.text), c.digest) << c.text;
    }
}

// Pieces of any size give the digest of the whole, and the object starts afresh after a digest.
TEST(Digest, Sha256InPiecesIsTheDigestOfTheWhole) {
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string whole = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, text.size()}) {
        tessaron::Sha256 sha;
        for (std::size_t at = 0; at < text.size(); at += piece)
            sha.Update(std::string_view(text).substr(at, piece));
        EXPECT_EQ(sha.HexDigest(), whole) << piece;
        sha.Update("abc");
        EXPECT_EQ(sha.HexDigest(),
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
}

}  // namespace
