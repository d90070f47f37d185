#include "server/dispatch/StagedUploads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "foundation/records/testing/TestSupport.h"
#include "platform/fs/testing/TempFolder.h"

namespace tessaron::server {
namespace {

namespace fs = std::filesystem;
using testing::CodeOf;

constexpr std::uint64_t kLimit = 100;

// A server home with its attachments folder and one session's staged uploads.
class StagedUploadsTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(Attachments() / "Task_00000001"); }

    fs::path Attachments() const { return m_home.Path() / "Attachments"; }
    fs::path Staging() const { return Attachments() / ".staging" / "7"; }
    void Write(const std::string& target, LONG chunk, const std::string& bytes) {
        m_staged.Write(target, chunk, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(),
                       kLimit, CString::FromUtf8(target));
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every file beneath the attachments folder, staging included, by its path beneath it.
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(Attachments()))
            if (entry.is_regular_file())
                files.push_back(fs::relative(entry.path(), Attachments()).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    testing::TempFolder m_home{"staged"};
    StagedUploads m_staged{m_home.Path(), 7};
};

TEST_F(StagedUploadsTest, FilesWaitForTheCommitAndArriveWhole) {
    std::ofstream(Attachments() / "Task_00000001" / "kept.txt") << "stored";
    Write("Task_00000001/a.bin", 0, "0123");
    Write("Task_00000001/a.bin", 1, "4567");
    Write("Task_00000002/b.bin", 0, "b");         // a folder made at the commit
    Write("Task_00000001/kept.txt", 1, "+more");  // appends to the stored file
    EXPECT_EQ(Files(), (std::vector<std::string>{
                           ".staging/7/Task_00000001/a.bin", ".staging/7/Task_00000001/kept.txt",
                           ".staging/7/Task_00000002/b.bin", "Task_00000001/kept.txt"}));
    EXPECT_EQ(Read(Attachments() / "Task_00000001" / "kept.txt"), "stored");
    m_staged.Prepare();
    EXPECT_FALSE(m_staged.Publish());
    EXPECT_EQ(Files(), (std::vector<std::string>{"Task_00000001/a.bin", "Task_00000001/kept.txt",
                                                 "Task_00000002/b.bin"}));
    EXPECT_EQ(Read(Attachments() / "Task_00000001" / "a.bin"), "01234567");
    EXPECT_EQ(Read(Attachments() / "Task_00000001" / "kept.txt"), "stored+more");
    EXPECT_FALSE(fs::exists(Attachments() / ".staging" / "7"));
    EXPECT_TRUE(m_staged.Empty());
}

// From Prepare until the files are in place, or dropped after a commit that failed, a mark stands
// beside the staging folder, so that a backup can wait for the commits under way; a transaction
// that has not begun to commit has none.
TEST_F(StagedUploadsTest, AMarkStandsWhileTheCommitPutsFilesInPlace) {
    const fs::path mark = Attachments() / ".staging" / (std::string("7") + kCommittingMark);
    Write("Task_00000001/a.bin", 0, "a");
    EXPECT_FALSE(fs::exists(mark)) << "not committing yet";
    m_staged.Prepare();
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_FALSE(m_staged.Publish());
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(fs::exists(Attachments() / "Task_00000001" / "a.bin"));

    Write("Task_00000001/b.bin", 0, "b");
    m_staged.Prepare();
    EXPECT_TRUE(fs::exists(mark));
    m_staged.Drop();  // the database's commit failed
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_FALSE(fs::exists(Attachments() / "Task_00000001" / "b.bin"));
}

TEST_F(StagedUploadsTest, NothingPassesTheLimitAndARollbackLeavesNothing) {
    Write("Task_00000001/a.bin", 0, std::string(60, 'a'));
    EXPECT_EQ(CodeOf([&] { Write("Task_00000001/a.bin", 1, std::string(41, 'a')); }),
              kErrUploadTooLarge);
    Write("Task_00000001/a.bin", 1, std::string(40, 'a'));  // exactly the limit
    EXPECT_EQ(CodeOf([&] { Write("Task_00000001/big.bin", 0, std::string(101, 'b')); }),
              kErrUploadTooLarge);
    EXPECT_EQ(fs::file_size(Staging() / "Task_00000001" / "a.bin"), kLimit);

    // A request undone alone takes back its own chunks only.
    const std::size_t mark = m_staged.Mark();
    Write("Task_00000001/c.bin", 0, "c");
    Write("Task_00000001/a.bin", 0, "again");
    m_staged.RollbackTo(mark);
    EXPECT_FALSE(fs::exists(Staging() / "Task_00000001" / "c.bin"));
    EXPECT_FALSE(fs::exists(Staging() / "Task_00000001" / "a.bin")) << "made anew, then undone";
    const std::size_t second = m_staged.Mark();
    Write("Task_00000001/d.bin", 0, "dd");
    const std::size_t third = m_staged.Mark();
    Write("Task_00000001/d.bin", 1, "ee");
    m_staged.RollbackTo(third);
    EXPECT_EQ(Read(Staging() / "Task_00000001" / "d.bin"), "dd");
    m_staged.RollbackTo(second);

    Write("Task_00000001/e.bin", 0, "e");
    m_staged.Drop();
    EXPECT_EQ(Files(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Attachments() / ".staging" / "7"));
}

// A place that cannot take its file refuses the commit before anything moves; a move that fails
// after the commit leaves that file out and says so, and never a file in part.
TEST_F(StagedUploadsTest, AFileThatCannotGoInPlaceIsNeverListedInPart) {
    fs::create_directories(Attachments() / "Task_00000001" / "taken.bin");
    Write("Task_00000001/ok.bin", 0, "ok");
    Write("Task_00000001/taken.bin", 0, "x");
    EXPECT_EQ(CodeOf([&] { m_staged.Prepare(); }), kErrUploadNotStorable);
    EXPECT_FALSE(fs::exists(Attachments() / "Task_00000001" / "ok.bin"));
    m_staged.Drop();

    Write("Task_00000001/ok.bin", 0, "ok");
    Write("Task_00000001/late.bin", 0, std::string(50, 'l'));
    m_staged.Prepare();
    // The name is taken between the check and the move.
    fs::create_directories(Attachments() / "Task_00000001" / "late.bin");
    const std::optional<CBPException> failure = m_staged.Publish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetErrCode(), kErrUploadNotMoved);
    EXPECT_EQ(Read(Attachments() / "Task_00000001" / "ok.bin"), "ok");
    EXPECT_EQ(Files(), std::vector<std::string>{"Task_00000001/ok.bin"});
}

TEST_F(StagedUploadsTest, AStartRemovesWhatARunLeftStaged) {
    Write("Task_00000001/a.bin", 0, "a");
    StagedUploads other(m_home.Path(), 8);
    other.Write("Task_00000001/b.bin", 0, reinterpret_cast<const BYTE*>("b"), 1, kLimit, u"b");
    RemoveLeftStaging(m_home.Path());
    EXPECT_FALSE(fs::exists(Attachments() / ".staging"));
    EXPECT_TRUE(fs::is_directory(Attachments() / "Task_00000001"));
}

// Nodes of one shared root stage apart, and a node's start removes only its own staged uploads;
// a node's commit puts its file in place as a single server's does.
TEST_F(StagedUploadsTest, ANodeStagesApartAndItsStartRemovesOnlyItsOwn) {
    StagedUploads first(m_home.Path(), 7, "node1"), second(m_home.Path(), 7, "node2");
    first.Write("Task_00000001/a.bin", 0, reinterpret_cast<const BYTE*>("a"), 1, kLimit, u"a");
    second.Write("Task_00000001/b.bin", 0, reinterpret_cast<const BYTE*>("b"), 1, kLimit, u"b");
    EXPECT_EQ(Files(), (std::vector<std::string>{".staging/node1/7/Task_00000001/a.bin",
                                                 ".staging/node2/7/Task_00000001/b.bin"}));
    RemoveLeftStaging(m_home.Path(), "node1");
    EXPECT_EQ(Files(), std::vector<std::string>{".staging/node2/7/Task_00000001/b.bin"});
    second.Prepare();
    EXPECT_FALSE(second.Publish());
    EXPECT_EQ(Read(Attachments() / "Task_00000001" / "b.bin"), "b");
    EXPECT_EQ(Files(), std::vector<std::string>{"Task_00000001/b.bin"});
}

}  // namespace
}  // namespace tessaron::server
