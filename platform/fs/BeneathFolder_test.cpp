#include "platform/fs/BeneathFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// A folder "box" with a file, a sub-folder and links of every kind, beside a folder "outside".
class Beneath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        BeneathFolder::UseOpenat2ForTesting(GetParam());
        box_ = root_ / "box";
        fs::create_directories(box_ / "sub");
        fs::create_directories(root_ / "outside");
        std::ofstream(box_ / "file.txt") << "inside";
        std::ofstream(root_ / "outside" / "secret.txt") << "outside";
        fs::create_symlink(root_ / "outside" / "new.txt", box_ / "dangling");      // no target yet
        fs::create_symlink(root_ / "outside" / "secret.txt", box_ / "to-secret");  // a file outside
        fs::create_directory_symlink(root_ / "outside", box_ / "to-outside");  // a folder outside
        fs::create_directory_symlink(box_ / "sub", box_ / "to-sub");           // a folder inside
        fs::create_symlink("file.txt", box_ / "sub" / "relative");             // a file inside
        int error = 0;
        folder_ = BeneathFolder::Open(box_, &error);
        ASSERT_TRUE(folder_) << error;
    }
    void TearDown() override { BeneathFolder::UseOpenat2ForTesting(true); }

    testing::TempFolder temp_{"beneath"};
    const fs::path& root_ = temp_.Path();
    fs::path box_;
    std::optional<BeneathFolder> folder_;
};

TEST_P(Beneath, OpensWhatLiesBelowAndNoLink) {
    struct Case {
        const char* path;
        int flags;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"file.txt", O_RDONLY, 0},
        {"./sub/../file.txt", O_RDONLY, 0},
        {"sub/new.txt", O_WRONLY | O_CREAT, 0},
        {"", O_PATH | O_DIRECTORY, 0},  // the folder itself
        {"../outside/secret.txt", O_RDONLY, EXDEV},
        {"sub/../../outside/secret.txt", O_RDONLY, EXDEV},
        {"/etc/passwd", O_RDONLY, EXDEV},
        {"dangling", O_WRONLY | O_CREAT | O_TRUNC, ELOOP},
        {"to-secret", O_RDONLY, ELOOP},
        {"to-secret", O_PATH, ELOOP},
        {"to-outside/secret.txt", O_RDONLY, ELOOP},
        {"to-outside/made.txt", O_WRONLY | O_CREAT, ELOOP},
        {"to-sub/relative", O_RDONLY, ELOOP},  // links inside the folder are refused too
        {"sub/relative", O_RDONLY, ELOOP},
        {"missing/x", O_RDONLY, ENOENT},
    };
    for (const Case& c : cases) {
        int error = 0;
        const FileDescriptor fd = folder_->OpenFile(c.path, c.flags, 0600, &error);
        if (c.error == 0) {
            EXPECT_TRUE(fd.Valid()) << c.path << ": " << error;
        } else {
            EXPECT_FALSE(fd.Valid()) << c.path;
            EXPECT_EQ(error, c.error) << c.path;
        }
    }
    EXPECT_FALSE(fs::exists(root_ / "outside" / "new.txt"));
    EXPECT_FALSE(fs::exists(root_ / "outside" / "made.txt"));
    EXPECT_TRUE(fs::exists(box_ / "sub" / "new.txt"));
}

TEST_P(Beneath, MakesFoldersBelowOnly) {
    int error = 0;
    EXPECT_TRUE(folder_->MakeFolder("sub/deeper", &error)) << error;
    EXPECT_TRUE(folder_->MakeFolder("sub/deeper", &error)) << "an existing folder is no error";
    EXPECT_TRUE(fs::is_directory(box_ / "sub" / "deeper"));
    EXPECT_FALSE(folder_->MakeFolder("to-outside/made", &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(folder_->MakeFolder("to-sub", &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(folder_->MakeFolder("../made", &error));
    EXPECT_EQ(error, EXDEV);
    EXPECT_FALSE(folder_->MakeFolder("one/two", &error)) << "only the last level is made";
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(fs::exists(root_ / "outside" / "made"));
    EXPECT_FALSE(fs::exists(root_ / "made"));
}

INSTANTIATE_TEST_SUITE_P(Openat2AndComponents, Beneath, ::testing::Values(true, false),
                         [](const auto& instance) {
                             return instance.param ? "openat2" : "components";
                         });

TEST(NormalRelativePath, DropsDotsAndRefusesClimbingOut) {
    struct Case {
        const char* in;
        const char* out;  // null: refused
    };
    const Case cases[] = {
        {"a/b", "a/b"}, {"./a//b/", "a/b"}, {"a/../b", "b"},      {"a/..", ""},
        {"", ""},       {"..", nullptr},    {"a/../..", nullptr}, {"/a", nullptr},
    };
    for (const Case& c : cases) {
        int error = 0;
        const auto got = NormalRelativePath(c.in, &error);
        if (c.out == nullptr) {
            EXPECT_FALSE(got) << c.in;
            EXPECT_EQ(error, EXDEV) << c.in;
        } else {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
        }
    }
}

}  // namespace
}  // namespace tessaron
