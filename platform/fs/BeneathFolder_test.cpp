/*
 * Exercises opening, writing, listing, moving and deleting beneath one folder against a real
 * directory tree, checking both the returned errno and what is left on disk. Each fixture-based
 * test runs twice, once for each way of resolving paths, and both runs must give the same results.
 * The fixture builds a new tree and opens the folder before a test body starts. The bodies then
 * act through that folder's descriptor and look at the outcome with ordinary std::filesystem calls
 * and streams, which do follow links. Case tables drive the repeated checks, and some of them rely
 * on their rows running in order against the same tree.
 */
#include "platform/fs/BeneathFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// A folder "box" with a file, a sub-folder and links of every kind, beside a folder "outside".
class Beneath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The switch is static, so it outlives this fixture. It is set before the folder is
        // opened, and TearDown puts it back to true so that a components run does not carry over
        // into later tests.
        BeneathFolder::UseOpenat2ForTesting(GetParam());
        m_box = m_root / "box";
        fs::create_directories(m_box / "sub");
        fs::create_directories(m_root / "outside");
        std::ofstream(m_box / "file.txt") << "inside";
        std::ofstream(m_root / "outside" / "secret.txt") << "outside";
        fs::create_symlink(m_root / "outside" / "new.txt", m_box / "dangling");  // no target yet
        fs::create_symlink(m_root / "outside" / "secret.txt",
                           m_box / "to-secret");                                 // a file outside
        fs::create_directory_symlink(m_root / "outside", m_box / "to-outside");  // a folder outside
        fs::create_directory_symlink(m_box / "sub", m_box / "to-sub");           // a folder inside
        fs::create_symlink("file.txt", m_box / "sub" / "relative");              // a file inside
        int error = 0;
        m_folder = BeneathFolder::Open(m_box, &error);
        // A fatal failure here makes GoogleTest skip the test body, so the bodies may use m_folder
        // without checking it. TearDown still runs.
        ASSERT_TRUE(m_folder) << error;
    }
    void TearDown() override { BeneathFolder::UseOpenat2ForTesting(true); }

    testing::TempFolder m_temp{"beneath"};
    // Bound to the path held by m_temp, so m_temp must stay declared above it: members are
    // initialised in declaration order. They are destroyed in reverse, so m_folder goes before the
    // temporary folder does.
    const fs::path& m_root = m_temp.Path();
    fs::path m_box;
    std::optional<BeneathFolder> m_folder;
};

TEST_P(Beneath, OpensWhatLiesBelowAndNoLink) {
    struct Case {
        const char* path;
        int flags;
        int error;  // 0: opens
    };
    // The paths that climb out are refused on their text alone. In "sub/../../outside/secret.txt"
    // the first ".." takes back "sub" and the second has nothing left to take back, hence EXDEV,
    // whereas "./sub/../file.txt" shrinks to "file.txt" and opens. The ELOOP rows stay lexically
    // inside the box and fail only because a link is met.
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
        const FileDescriptor fd = m_folder->OpenFile(c.path, c.flags, 0600, &error);
        if (c.error == 0) {
            EXPECT_TRUE(fd.Valid()) << c.path << ": " << error;
        } else {
            EXPECT_FALSE(fd.Valid()) << c.path;
            EXPECT_EQ(error, c.error) << c.path;
        }
    }
    // An errno alone would not show that a refused O_CREAT had no effect. If the open had followed
    // "dangling" or "to-outside", these files would now exist outside the box.
    EXPECT_FALSE(fs::exists(m_root / "outside" / "new.txt"));
    EXPECT_FALSE(fs::exists(m_root / "outside" / "made.txt"));
    EXPECT_TRUE(fs::exists(m_box / "sub" / "new.txt"));
}

TEST_P(Beneath, MakesFoldersBelowOnly) {
    int error = 0;
    EXPECT_TRUE(m_folder->MakeFolder("sub/deeper", &error)) << error;
    EXPECT_TRUE(m_folder->MakeFolder("sub/deeper", &error)) << "an existing folder is no error";
    EXPECT_TRUE(fs::is_directory(m_box / "sub" / "deeper"));
    EXPECT_FALSE(m_folder->MakeFolder("to-outside/made", &error));
    EXPECT_EQ(error, ELOOP);
    // "to-sub" leads to an existing folder, yet this is not the case that counts as already made:
    // the entry itself is a link, so the answer is ELOOP.
    EXPECT_FALSE(m_folder->MakeFolder("to-sub", &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(m_folder->MakeFolder("../made", &error));
    EXPECT_EQ(error, EXDEV);
    EXPECT_FALSE(m_folder->MakeFolder("one/two", &error)) << "only the last level is made";
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(fs::exists(m_root / "outside" / "made"));
    EXPECT_FALSE(fs::exists(m_root / "made"));
}

TEST_P(Beneath, OpensForAUseAndTellsWhatItFound) {
    ASSERT_EQ(::mkfifo((m_box / "fifo").c_str(), 0600), 0);
    // utimensat takes the access time first and the modification time second. Both get the same
    // value, and the second is what the status check at the end of this test expects. Reading the
    // file in between does not change it.
    const timespec written[2] = {{1234567890, 123456789}, {1234567890, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_box / "file.txt").c_str(), written, 0), 0);
    struct Case {
        const char* path;
        FileUse use;
        int error;  // 0: opens
        bool regular;
        std::uint64_t size;
    };
    // Size 6 is the length of "inside", written by SetUp. The row for "sub/made.bin" creates the
    // file, so it reports a regular file of size 0.
    const Case cases[] = {
        {"file.txt", FileUse::kStatus, 0, true, 6},
        {"file.txt", FileUse::kRead, 0, true, 6},
        {"sub", FileUse::kStatus, 0, false, 0},
        {"", FileUse::kListing, 0, false, 0},
        {"sub/made.bin", FileUse::kWriteTruncated, 0, true, 0},
        // Non-blocking: a FIFO opens at once for reading and fails for want of a reader.
        {"fifo", FileUse::kRead, 0, false, 0},
        {"fifo", FileUse::kWrite, ENXIO, false, 0},
        {"file.txt", FileUse::kListing, ENOTDIR, false, 0},
        {"to-secret", FileUse::kStatus, ELOOP, false, 0},
        {"missing", FileUse::kStatus, ENOENT, false, 0},
    };
    for (const Case& c : cases) {
        int error = 0;
        // Non-blocking matters for the FIFO rows: nothing holds the other end, so a blocking open
        // for reading would wait forever and hang the test.
        const FileDescriptor fd = m_folder->OpenFor(c.path, c.use, OpenWait::kNonBlocking, &error);
        if (c.error != 0) {
            EXPECT_FALSE(fd.Valid()) << c.path;
            EXPECT_EQ(error, c.error) << c.path;
            continue;
        }
        ASSERT_TRUE(fd.Valid()) << c.path << ": " << error;
        const std::optional<FileStatus> status = StatusOf(fd, &error);
        ASSERT_TRUE(status) << c.path << ": " << error;
        EXPECT_EQ(status->regular, c.regular) << c.path;
        // The size of a folder or FIFO is up to the file system, so only regular files have theirs
        // compared.
        if (c.regular) {
            EXPECT_EQ(status->size, c.size) << c.path;
        }
    }
    int error = 0;
    const FileDescriptor fd =
        m_folder->OpenFor("file.txt", FileUse::kStatus, OpenWait::kMayBlock, &error);
    const std::optional<FileStatus> status = StatusOf(fd, &error);
    ASSERT_TRUE(status) << error;
    EXPECT_EQ(status->modifiedSeconds, 1234567890);
    EXPECT_EQ(status->modifiedNanoseconds, 123456789);
    // A default-constructed descriptor holds -1, which the system answers with EBADF.
    EXPECT_FALSE(StatusOf(FileDescriptor(), &error));
    EXPECT_EQ(error, EBADF);
}

TEST_P(Beneath, WritesAtTheEndAndReadsAtAnOffset) {
    // The lambda must return void because ASSERT_TRUE contains a plain return. A failed assertion
    // therefore leaves only the lambda, and the test goes on. Its descriptor closes at the end of
    // each call, so every write starts from a newly opened file.
    const auto writeAll = [&](FileUse use, const std::string& text) {
        int error = 0;
        const FileDescriptor fd =
            m_folder->OpenFor("data.bin", use, OpenWait::kNonBlocking, &error);
        ASSERT_TRUE(fd.Valid()) << error;
        EXPECT_TRUE(WriteAllAtEnd(fd, text.data(), text.size(), &error)) << error;
    };
    writeAll(FileUse::kWriteTruncated, "old text");
    writeAll(FileUse::kWriteTruncated, "0123");  // emptied first
    // Opening with kWrite keeps "0123", so the file becomes "0123456789", ten bytes. Writing at
    // the start instead would give "456789".
    writeAll(FileUse::kWrite, "456789");         // added at the end
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        const char* read;  // null: fails with EINVAL
    };
    // With ten bytes in the file, reading 100 from offset 3 yields the 7 bytes "3456789", and
    // offset 10 is exactly the end, so it yields 0. The last offset is one more than off_t can
    // hold; it must be refused rather than wrap to a negative position.
    const Case cases[] = {
        {0, 4, "0123"},
        {3, 100, "3456789"},  // stops at the end
        {10, 4, ""},
        {1000, 4, ""},  // past the end
        {static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) + 1, 4, nullptr},
    };
    int error = 0;
    const FileDescriptor in =
        m_folder->OpenFor("data.bin", FileUse::kRead, OpenWait::kNonBlocking, &error);
    ASSERT_TRUE(in.Valid()) << error;
    for (const Case& c : cases) {
        std::string buffer(c.size, '\0');
        const std::optional<std::size_t> got = ReadAt(in, c.offset, buffer.data(), c.size, &error);
        if (c.read == nullptr) {
            EXPECT_FALSE(got) << c.offset;
            EXPECT_EQ(error, EINVAL) << c.offset;
            continue;
        }
        ASSERT_TRUE(got) << c.offset << ": " << error;
        // The buffer is filled with zeros to the requested size, so it is cut to the count
        // returned before comparing.
        EXPECT_EQ(buffer.substr(0, *got), c.read) << c.offset;
    }
    // A descriptor opened for status only cannot be written.
    const FileDescriptor status =
        m_folder->OpenFor("data.bin", FileUse::kStatus, OpenWait::kMayBlock, &error);
    EXPECT_FALSE(WriteAllAtEnd(status, "x", 1, &error));
    EXPECT_EQ(error, EBADF);
}

TEST_P(Beneath, ListsAFoldersEntries) {
    struct Case {
        const char* folder;
        std::vector<std::string> names;
    };
    // Names are listed in sorted byte order to match the sort below. Links appear under their own
    // names, including the dangling one.
    const Case cases[] = {
        {"", {"dangling", "file.txt", "sub", "to-outside", "to-secret", "to-sub"}},
        {"sub", {"relative"}},
    };
    for (const Case& c : cases) {
        int error = 0;
        FileDescriptor fd =
            m_folder->OpenFor(c.folder, FileUse::kListing, OpenWait::kMayBlock, &error);
        ASSERT_TRUE(fd.Valid()) << c.folder << ": " << error;
        std::vector<std::string> names;
        // The descriptor is moved in because the listing takes ownership of it; fd is empty
        // afterwards.
        EXPECT_TRUE(FolderEntryNames(std::move(fd), &names, &error)) << c.folder << ": " << error;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.folder;
    }
    // A descriptor opened for status only cannot be listed.
    int error = 0;
    FileDescriptor fd = m_folder->OpenFor("sub", FileUse::kStatus, OpenWait::kMayBlock, &error);
    ASSERT_TRUE(fd.Valid()) << error;
    std::vector<std::string> names;
    EXPECT_FALSE(FolderEntryNames(std::move(fd), &names, &error));
    EXPECT_EQ(error, EBADF);
    EXPECT_TRUE(names.empty());
}

// Removing, renaming and replacing act on what lies below and move or remove a link as itself.
TEST_P(Beneath, RemovesAndMovesBelowOnlyAndNeverThroughALink) {
    fs::create_directories(m_box / "tree" / "deep");
    std::ofstream(m_box / "tree" / "deep" / "a.txt") << "a";
    // Gives RemoveTree a link to meet on its way down. Following it would delete the contents of
    // "outside".
    fs::create_directory_symlink(m_root / "outside", m_box / "tree" / "to-outside");
    std::ofstream(m_box / "new.txt") << "new";
    struct Case {
        const char* what;
        std::function<bool(int*)> run;
        int error;  // 0: succeeds
    };
    // The rows share one tree and depend on their order: "new.txt" replaces "file.txt" first, and
    // the later moves of "file.txt" must all fail so that it is still there, holding "new", when
    // checked below.
    const Case cases[] = {
        {"a link is removed as itself",
         [&](int* e) { return m_folder->RemoveFile("to-secret", e); }, 0},
        {"a folder is no file", [&](int* e) { return m_folder->RemoveFile("sub", e); }, EISDIR},
        {"not out", [&](int* e) { return m_folder->RemoveFile("../outside/secret.txt", e); },
         EXDEV},
        {"not through a link",
         [&](int* e) { return m_folder->RemoveFile("to-outside/secret.txt", e); }, ELOOP},
        {"a file replaces a file", [&](int* e) { return m_folder->Move("new.txt", "file.txt", e); },
         0},
        {"no file replaces a folder", [&](int* e) { return m_folder->Move("file.txt", "sub", e); },
         EISDIR},
        {"nothing moves out", [&](int* e) { return m_folder->Move("file.txt", "../out.txt", e); },
         EXDEV},
        {"nothing moves into a link",
         [&](int* e) { return m_folder->Move("file.txt", "to-outside/moved.txt", e); }, ELOOP},
        {"a tree goes with its links, not what they lead to",
         [&](int* e) { return m_folder->RemoveTree("tree", e); }, 0},
        {"a missing tree is no error", [&](int* e) { return m_folder->RemoveTree("none", e); }, 0},
        {"a linked folder is not a tree of its own",
         [&](int* e) { return m_folder->RemoveTree("to-outside", e); }, ELOOP},
    };
    for (const Case& c : cases) {
        int error = 0;
        const bool done = c.run(&error);
        EXPECT_EQ(done, c.error == 0) << c.what << ": " << error;
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
    std::ifstream replaced(m_box / "file.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "new");
    EXPECT_FALSE(fs::exists(m_box / "tree"));
    // is_symlink looks at the entry itself, whereas exists would follow a link to its target.
    EXPECT_FALSE(fs::is_symlink(m_box / "to-secret"));
    EXPECT_TRUE(fs::exists(m_root / "outside" / "secret.txt"));
    EXPECT_FALSE(fs::exists(m_root / "outside" / "moved.txt"));
    EXPECT_TRUE(fs::is_directory(m_box / "sub"));
}

TEST_P(Beneath, ReplacesAFileWholeAndSyncs) {
    int error = 0;
    EXPECT_TRUE(m_folder->ReplaceFileDurably("sub/mark", "first", &error)) << error;
    // The first call creates the file and this one replaces it, so both the missing and the
    // existing target are covered.
    EXPECT_TRUE(m_folder->ReplaceFileDurably("sub/mark", "second", &error)) << error;
    std::ifstream in(m_box / "sub" / "mark");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    EXPECT_FALSE(fs::exists(m_box / "sub" / "mark.new")) << "no temporary file stays";
    EXPECT_FALSE(m_folder->ReplaceFileDurably("to-outside/mark", "x", &error));
    EXPECT_EQ(error, ELOOP);
    EXPECT_FALSE(fs::exists(m_root / "outside" / "mark"));
    EXPECT_TRUE(m_folder->SyncFolder("sub", &error)) << error;

    const FileDescriptor fd =
        m_folder->OpenFor("sub/mark", FileUse::kWrite, OpenWait::kNonBlocking, &error);
    ASSERT_TRUE(fd.Valid()) << error;
    // Cuts "second" to "sec", which is the size of 3 checked at the end, after the syncing calls.
    EXPECT_TRUE(TruncateFile(fd, 3, &error)) << error;
    EXPECT_TRUE(SyncFileData(fd, &error)) << error;
    StartWriteBack(fd, 0, 3);
    EXPECT_TRUE(FinishWriteBack(fd, &error)) << error;
    EXPECT_EQ(StatusOf(fd, &error)->size, 3u);
}

// Only a path with no entry at all is nothing: a dangling link, a folder, a file or a path
// through a file is something (the careful open then decides).
TEST_P(Beneath, NothingAtOnlyWhereNoEntryIs) {
    // "missing/deeper" counts as nothing because its parent does not exist, which gives ENOENT.
    // "file.txt/x" gives ENOTDIR instead, a different answer, and so counts as false.
    const std::pair<const char*, bool> cases[] = {
        {"missing", true}, {"sub/missing", true}, {"missing/deeper", true}, {"file.txt", false},
        {"sub", false},    {"dangling", false},   {"to-sub", false},        {"file.txt/x", false},
    };
    for (const auto& [path, nothing] : cases) EXPECT_EQ(NothingAt(m_box / path), nothing) << path;
}

INSTANTIATE_TEST_SUITE_P(Openat2AndComponents, Beneath, ::testing::Values(true, false),
                         [](const auto& instance) {
                             // The returned text becomes part of the test name, so it must differ
                             // between the two values and use only letters, digits and
                             // underscores.
                             return instance.param ? "openat2" : "components";
                         });

// Needs no fixture, since the normalising works on the text alone and none of these paths has to
// exist.
TEST(NormalRelativePath, DropsDotsAndRefusesClimbingOut) {
    struct Case {
        const char* in;
        const char* out;  // null: refused
    };
    // An empty result and a refusal are different outcomes: "a/.." comes back to the folder itself
    // and gives "", while "a/../.." goes one level further and is refused. That is why a null
    // pointer, not an empty string, marks refusal.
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
