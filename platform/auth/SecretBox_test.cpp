/*
 * Runs the key file and the sealing against real files in a temporary folder. The sealing test
 * takes its keys from LoadOrCreateSecretKey, so it also relies on key creation.
 */
#include "platform/auth/SecretBox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

class SecretBoxTest : public ::testing::Test {
protected:
    // Has to stand before m_dir, because members are initialised in the order of their
    // declaration.
    testing::TempFolder m_temp{"secretbox"};
    const fs::path& m_dir = m_temp.Path();
};

TEST_F(SecretBoxTest, KeyFileIsCreatedOnceForTheOwnerOnly) {
    const fs::path file = m_dir / "adapter.key";
    const auto first = LoadOrCreateSecretKey(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), kSecretKeyBytes);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadOrCreateSecretKey(file), first);  // read again, not replaced
}

TEST_F(SecretBoxTest, RefusesLinkedOrDamagedKeyFiles) {
    // The unnamed stream closes at the end of the statement, so the nine bytes are in the file
    // before it is loaded.
    std::ofstream(m_dir / "short.key") << "too short";
    EXPECT_FALSE(LoadOrCreateSecretKey(m_dir / "short.key"));
    // The link's target does not exist: following the link would create it, which the last check
    // would notice.
    fs::create_symlink(m_dir / "elsewhere.key", m_dir / "link.key");
    EXPECT_FALSE(LoadOrCreateSecretKey(m_dir / "link.key"));
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere.key"));
}

TEST_F(SecretBoxTest, SealedTextsOpenOnlyWithTheirKey) {
    const std::string key = *LoadOrCreateSecretKey(m_dir / "a.key");
    const std::string other = *LoadOrCreateSecretKey(m_dir / "b.key");
    for (std::string plain : {std::string(), std::string("pa;ss=wo,rd"), std::string(300, 'x')}) {
        const std::string sealed = SealSecret(key, plain);
        EXPECT_EQ(sealed.find_first_of(";,= "), std::string::npos) << sealed;
        EXPECT_NE(SealSecret(key, plain), sealed);  // a fresh nonce every time
        EXPECT_EQ(OpenSealedSecret(key, sealed), plain);
        EXPECT_FALSE(OpenSealedSecret(other, sealed));
        std::string damaged = sealed;
        // A character that is already 'A' becomes 'B', so the text is sure to change.
        damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(OpenSealedSecret(key, damaged));
    }
    // "AAAA" is valid base64 but decodes to three bytes, too few for nonce and tag.
    for (const char* text : {"", "secret", "!!!!", "AAAA"})
        EXPECT_FALSE(OpenSealedSecret(key, text)) << text;
}

}  // namespace
}  // namespace tessaron
