#include "platform/fs/FolderArrivals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/fs/testing/TempFolder.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Drained(FolderArrivals& arrivals, bool* complete = nullptr) {
    std::set<std::string> names;
    const bool all = arrivals.Drain([&](std::string_view name) { names.emplace(name); });
    if (complete != nullptr) *complete = all;
    return names;
}

// Every way a name comes into the folder is reported, once; names beneath it and names that
// leave are not.
TEST(FolderArrivals, ReportsTheNamesThatComeIn) {
    const testing::TempFolder home("arrivals");
    const fs::path folder = home.Path() / "watched";
    fs::create_directory(folder);
    fs::create_directory(home.Path() / "elsewhere");
    fs::create_directory(folder / "before");
    FolderArrivals arrivals(folder);
    ASSERT_TRUE(arrivals.Watching());
    bool complete = false;
    EXPECT_TRUE(Drained(arrivals, &complete).empty());
    EXPECT_TRUE(complete);

    fs::create_directory(folder / "made");
    std::ofstream(folder / "written.txt") << "x";
    fs::create_directory(home.Path() / "elsewhere" / "moved");
    fs::rename(home.Path() / "elsewhere" / "moved", folder / "moved");
    fs::create_directory(folder / "made" / "beneath");
    fs::remove(folder / "before");
    EXPECT_EQ(Drained(arrivals, &complete),
              (std::set<std::string>{"made", "written.txt", "moved"}));
    EXPECT_TRUE(complete);
    EXPECT_TRUE(Drained(arrivals).empty());
}

// Once the folder itself goes, names may be missed: the watch ends and says so.
TEST(FolderArrivals, EndsWhenTheFolderGoes) {
    const testing::TempFolder home("arrivals");
    const struct {
        const char* name;
        void (*act)(const fs::path& folder, const fs::path& parent);
    } kCases[] = {
        {"removed", [](const fs::path& folder, const fs::path&) { fs::remove(folder); }},
        {"moved away", [](const fs::path& folder,
                          const fs::path& parent) { fs::rename(folder, parent / "away"); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = home.Path() / "watched";
        fs::remove_all(home.Path() / "away");
        fs::create_directory(folder);
        FolderArrivals arrivals(folder);
        ASSERT_TRUE(arrivals.Watching());
        c.act(folder, home.Path());
        bool complete = true;
        Drained(arrivals, &complete);
        EXPECT_FALSE(complete);
        EXPECT_FALSE(arrivals.Watching());
        EXPECT_FALSE(arrivals.Drain([](std::string_view) {}));
    }
}

TEST(FolderArrivals, AMissingFolderIsNotWatched) {
    const testing::TempFolder home("arrivals");
    std::ofstream(home.Path() / "file") << "x";
    for (const fs::path& path : {home.Path() / "missing", home.Path() / "file"}) {
        FolderArrivals arrivals(path);
        EXPECT_FALSE(arrivals.Watching()) << path;
        EXPECT_FALSE(arrivals.Drain([](std::string_view) {}));
    }
}

}  // namespace
}  // namespace tessaron
