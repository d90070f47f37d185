/*
 * Runs the password check against a real local account made for the test, using the service file
 * from a configured folder, and checks where the program looks for that file once installed.
 */
#include "platform/auth/AccountCheck.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/auth/testing/TempAccount.h"

namespace tessaron {
namespace {

TEST(AccountCheck, ChecksALocalAccountThroughTheShippedServiceFile) {
    TempAccount account("tsrauth", "S3cret-pass");
    // The account cannot be created everywhere, so the test is skipped with the reason instead of
    // failing.
    if (!account.Available()) GTEST_SKIP() << account.Reason();
    const PamSettings settings{"tessaron", TESSARON_PAM_CONFDIR};
    struct Case {
        std::string user;
        std::string password;
        bool admitted;
    };
    // The NUL case gives its length, 11 + 1 + 1 = 13, because a plain literal would stop at the
    // NUL and become the correct password.
    const Case cases[] = {
        {account.Name(), "S3cret-pass", true},
        {account.Name(), "s3cret-pass", false},  // case matters
        {account.Name(), "wrong", false},
        {account.Name(), "", false},
        {account.Name(), std::string("S3cret-pass\0x", 13), false},
        {"", "S3cret-pass", false},
        {account.Name() + "x", "S3cret-pass", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckAccountPassword(settings, c.user, c.password), c.admitted)
            << "user '" << c.user << "' password '" << c.password << "'";
    }
}

TEST(AccountCheck, TheServiceFileIsInstalledBesideTheProgram) {
    std::error_code ec;
    // On Linux this link names the running executable, giving the expected folder independently of
    // the tested function.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(DefaultPamConfigDir(), (program.parent_path() / "pam").string());
}

}  // namespace
}  // namespace tessaron
