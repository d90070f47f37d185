#include "platform/fs/FileMode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/fs/HeldLock.h"
#include "platform/fs/RunLock.h"
#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

PathState State(const fs::path& path) {
    int error = 0;
    const auto state = StateOfPath(path, &error);
    EXPECT_TRUE(state) << error;
    return state.value_or(PathState{});
}

// What is made gets the owner and mode asked for; what is there already is refused or, for a
// replace, swapped whole; a link is never followed.
TEST(FileMode, MadeReplacedAndRefused) {
    testing::TempFolder temp("mode");
    const fs::path folder = temp / "folder", file = temp / "file", link = temp / "link";
    int error = 0;
    ASSERT_TRUE(MakeFolderWithOwner(folder, {.mode = 0750}, &error)) << error;
    EXPECT_EQ(State(folder).kind, PathKind::kFolder);
    EXPECT_EQ(State(folder).mode, 0750u);
    EXPECT_FALSE(MakeFolderWithOwner(folder, {.mode = 0700}, &error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(State(folder).mode, 0750u);

    ASSERT_TRUE(CreateFileWithOwner(file, "one", {.mode = 0640}, &error)) << error;
    EXPECT_FALSE(CreateFileWithOwner(file, "two", {.mode = 0600}, &error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadWholeFile(file, 100, &error), "one");
    ASSERT_TRUE(ReplaceFileWithOwner(file, "three", {.mode = 0604}, &error)) << error;
    EXPECT_EQ(ReadWholeFile(file, 100, &error), "three");
    EXPECT_EQ(State(file).mode, 0604u);
    EXPECT_FALSE(ReadWholeFile(file, 4, &error));
    EXPECT_EQ(error, EFBIG);
    EXPECT_FALSE(ReadWholeFile(folder, 100, &error));
    EXPECT_EQ(error, EISDIR);

    fs::create_symlink(file, link);
    EXPECT_EQ(State(link).kind, PathKind::kLink);
    EXPECT_FALSE(SetOwnerAndMode(link, {.mode = 0777}, &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_EQ(State(file).mode, 0604u);
    EXPECT_EQ(State(temp / "missing").kind, PathKind::kMissing);

    if (geteuid() == 0) {
        ASSERT_TRUE(
            SetOwnerAndMode(folder, {.user = 65534u, .group = 65534u, .mode = 0700}, &error));
        EXPECT_EQ(State(folder).user, 65534u);
        EXPECT_EQ(State(folder).group, 65534u);
    }
}

TEST(FileMode, WhereThingsMayBeMadeAndWhoMayWrite) {
    testing::TempFolder temp("mode");
    int error = 0;
    EXPECT_EQ(NearestExistingFolder(temp / "a" / "b" / "c"), temp.Path());
    EXPECT_TRUE(MayCreateBeneath(temp / "a" / "b", &error)) << error;
    fs::create_directories(temp / "closed");
    fs::permissions(temp / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() != 0) {
        EXPECT_FALSE(MayCreateBeneath(temp / "closed" / "x", &error));
        EXPECT_EQ(error, EACCES);
    }

    struct Case {
        PathState state;
        unsigned user;
        std::vector<unsigned> groups;
        bool may;
    } const kCases[] = {
        {{PathKind::kFile, 10, 20, 0600}, 10, {30}, true},
        {{PathKind::kFile, 10, 20, 0460}, 10, {20}, false},  // the owner's bits count
        {{PathKind::kFile, 10, 20, 0660}, 11, {30, 20}, true},
        {{PathKind::kFile, 10, 20, 0640}, 11, {20}, false},
        {{PathKind::kFile, 10, 20, 0606}, 11, {30}, true},
        {{PathKind::kFile, 10, 20, 0000}, 0, {0}, true},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(AccountMay(c.state, c.user, c.groups, 06), c.may) << std::oct << c.state.mode;
    EXPECT_TRUE(AccountMay({PathKind::kFolder, 10, 20, 0710}, 11, {20}, 01));
    EXPECT_FALSE(AccountMay({PathKind::kFolder, 10, 20, 0710}, 11, {20}, 03));
}

// A second lock is refused while the first lives, naming its holder; released, it can be taken.
TEST(RunLock, OneHolderAtATime) {
    testing::TempFolder temp("lock");
    const fs::path file = temp / "lock";
    long holder = -1;
    int error = -1;
    auto first = RunLock::TryTake(file, &holder, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(RunLock::TryTake(file, &holder, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(holder, static_cast<long>(getpid()));
    first.reset();
    EXPECT_TRUE(RunLock::TryTake(file, &holder, &error));
    EXPECT_FALSE(RunLock::TryTake(temp / "no" / "folder", &holder, &error));
    EXPECT_EQ(error, ENOENT);
}

// A held lock on a folder and on a file excludes a second, names its holder and writes nothing
// into the file (a database file stays byte for byte as it was).
TEST(HeldLock, OneHolderNamedWithoutWriting) {
    testing::TempFolder temp("held");
    const fs::path file = temp / "data";
    ASSERT_TRUE(CreateFileWithOwner(file, "bytes", {.mode = 0600}, nullptr));
    for (const fs::path& path : {temp.Path(), file}) {
        long holder = -1;
        int error = -1;
        auto first = HeldLock::TryTake(path, &holder, &error);
        ASSERT_TRUE(first) << path << " " << error;
        EXPECT_EQ(HeldLock::Holder(path), static_cast<long>(getpid()));
        EXPECT_FALSE(HeldLock::TryTake(path, &holder, &error)) << path;
        EXPECT_EQ(error, 0);
        EXPECT_EQ(holder, static_cast<long>(getpid()));
        first.reset();
        EXPECT_EQ(HeldLock::Holder(path), 0);
        EXPECT_TRUE(HeldLock::TryTake(path, &holder, &error));
    }
    EXPECT_EQ(ReadWholeFile(file, 100, nullptr), std::optional<std::string>("bytes"));
    long holder = -1;
    int error = -1;
    EXPECT_FALSE(HeldLock::TryTake(temp / "missing", &holder, &error));
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace tessaron
