// SHA-256 in base64 against the published test vectors of the algorithm.
#include "platform/auth/Digest.h"

#include <gtest/gtest.h>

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

}  // namespace
