// The backup's archive: what is written reads back with the same paths, sizes and digests, GNU tar
// lists and extracts it (long paths through pax headers), and the manifest keeps any file name
// and refuses a changed line.
#include "setup/core/BackupArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/auth/Digest.h"
#include "platform/fs/testing/TempFolder.h"
#include "platform/system/Process.h"
#include "setup/core/Backup.h"

namespace {

namespace fs = std::filesystem;
using tessaron::setup::ArchiveWriter;
using tessaron::setup::BackupError;
using tessaron::setup::BackupManifest;

// Hashes the whole text in one pass, to hold against the digests the archive code builds while the
// bytes stream through it.
std::string Sha(const std::string& bytes) {
    tessaron::Sha256 sha;
    sha.Update(bytes);
    return sha.HexDigest();
}

TEST(BackupArchive, ReadsBackWhatWasWrittenAndTarAgrees) {
    const tessaron::testing::TempFolder folder("archive");
    // 26 + 120 + 8 = 154 characters, past the header's 100, so this path has to travel in a pax
    // header.
    const std::string longName = "Attachments/Task_00000007/" + std::string(120, 'n') + " x%y.pdf";
    // The sizes cover the padding to 512: 70000 bytes end 368 into their last block and need 144
    // more, 4 bytes need 508, while 0 and 512 need none.
    const std::map<std::string, std::string> files = {
        {"database/tessaron.db", std::string(70000, 'd')},
        {longName, "long"},
        {"Forms/empty", ""},
        {"Reports/r.txt", std::string(512, 'r')},
    };
    {
        ArchiveWriter writer(folder.Path(), "a.tar");
        for (const auto& [path, bytes] : files) {
            const fs::path source = folder.Path() / "source";
            // The temporary stream closes at the end of the statement, so the bytes are in the
            // file before AddFile reads it; trunc clears what the round before left.
            std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes << "tail";
            // Only the size given is taken: what the file gained after counts for nothing.
            EXPECT_EQ(writer.AddFile(path, source, bytes.size(), 1), Sha(bytes));
        }
        writer.Finish();
    }
    EXPECT_EQ(fs::status(folder.Path() / "a.tar").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the archive holds the database";
    std::map<std::string, std::string> read;
    std::string current;
    // The data of one entry may come in several pieces, so each is appended under the path heard
    // last.
    const auto entries = tessaron::setup::ReadArchive(
        folder.Path() / "a.tar", [&](const std::string& path, std::uint64_t) { current = path; },
        [&](const char* data, std::size_t size) { read[current].append(data, size); });
    ASSERT_EQ(entries.size(), files.size());
    // Looked up by path, so the order of the entries is not tested; a path that was never written
    // makes at() throw and fails the test.
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.sha256, Sha(files.at(entry.path))) << entry.path;
        EXPECT_EQ(entry.size, files.at(entry.path).size()) << entry.path;
    }
    // An entry of 0 bytes may bring no data call and so no key in the map; emplace adds the key
    // only where it is absent.
    read.emplace("Forms/empty", "");
    EXPECT_EQ(read, files);

    const tessaron::ProcessResult listed =
        tessaron::RunProcess({"/usr/bin/tar", "-tf", (folder.Path() / "a.tar").string()});
    ASSERT_TRUE(listed.Succeeded()) << listed.output;
    // The line break after the name shows that tar lists the path to its very end.
    EXPECT_NE(listed.output.find(longName + "\n"), std::string::npos) << listed.output;
    const fs::path out = folder.Path() / "out";
    fs::create_directory(out);
    const tessaron::ProcessResult extracted = tessaron::RunProcess(
        {"/usr/bin/tar", "-xf", (folder.Path() / "a.tar").string(), "-C", out.string()});
    ASSERT_TRUE(extracted.Succeeded()) << extracted.output;
    std::ifstream in(out / longName, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "long");
}

TEST(BackupArchive, AnArchiveNotFinishedLeavesNothing) {
    const tessaron::testing::TempFolder folder("archive");
    {
        ArchiveWriter writer(folder.Path(), "a.tar");
        writer.AddText("manifest", "x", 1);
    }
    // The block's end destroyed the writer without Finish, so neither a.tar nor its partial file
    // may remain.
    EXPECT_TRUE(fs::is_empty(folder.Path()));
    std::ofstream(folder.Path() / "b.tar") << "there";
    EXPECT_THROW(ArchiveWriter(folder.Path(), "b.tar"), BackupError);
}

TEST(BackupManifest, KeepsEveryNameAndRefusesAChangedLine) {
    BackupManifest m;
    m.database = "postgresql";
    m.created = "2026-12-17T05:00:00Z";
    m.tasks = 2;
    m.columns = {{"sys_inst_tasks", "task_id"}};
    m.files["Attachments/Task_00000001/a b%c\tz.txt"] = {std::string(64, 'a'), 3};
    m.files["database/tessaron.sql"] = {std::string(64, 'b'), 9};
    const std::string text = m.Text();
    const BackupManifest back = BackupManifest::Parse(text);
    EXPECT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files.at("Attachments/Task_00000001/a b%c\tz.txt").size, 3u);
    EXPECT_EQ(back.columns, m.columns);
    EXPECT_EQ(back.tasks, 2);

    // One letter changes case while the length and the number of lines stay as they were.
    std::string changed = text;
    changed[changed.find("tasks 2")] = 'T';
    EXPECT_THROW(BackupManifest::Parse(changed), BackupError);
    // The first half of the text has lost the digest that closes the manifest.
    EXPECT_THROW(BackupManifest::Parse(text.substr(0, text.size() / 2)), BackupError);
}

}  // namespace
