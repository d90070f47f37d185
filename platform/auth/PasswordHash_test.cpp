/*
 * Hashes one password, then checks that the hash opens for it and is refused for near misses and
 * malformed texts.
 */
#include "platform/auth/PasswordHash.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

TEST(PasswordHash, VerifiesItsPasswordOnly) {
    const std::string hash = HashPassword("s3cret \xE5\xAF\x86");
    EXPECT_TRUE(IsPasswordHash(hash));
    EXPECT_NE(hash, HashPassword("s3cret \xE5\xAF\x86"));  // a new salt each time
    EXPECT_TRUE(VerifyPasswordHash(hash, "s3cret \xE5\xAF\x86"));
    // Wrong passwords and broken hashes share one table, since both have to end in a plain false
    // and not in an exception.
    struct Case {
        std::string hash;
        std::string password;
    } const refused[] = {
        {hash, "s3cret"},
        {hash, ""},
        {hash.substr(0, hash.size() - 4), "s3cret \xE5\xAF\x86"},  // cut short
        {"s3cret \xE5\xAF\x86", "s3cret \xE5\xAF\x86"},            // not a hash
        {"$argon2id$" + std::string(200, 'a'), "x"},               // longer than any hash
    };
    for (const Case& c : refused) EXPECT_FALSE(VerifyPasswordHash(c.hash, c.password)) << c.hash;
    // The prefixes part at the ninth character, '$' against 'd'.
    EXPECT_FALSE(IsPasswordHash("$argon2i$v=19$m=4096,t=3,p=1$..."));
}

}  // namespace
}  // namespace tessaron
