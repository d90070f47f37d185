#include "server/runtime/TaskFolderWatch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs/testing/TempFolder.h"

namespace tessaron::server {
namespace {

namespace fs = std::filesystem;

TEST(TaskFolderWatch, TaskIdOfAName) {
    const struct {
        const char* name;
        std::int64_t id;
    } kCases[] = {
        {"Task_00000012", 12},           {"Task_2147483647", 2147483647},
        {"Task_9999999999", 9999999999}, {"Task_", -1},
        {"Task_12345678901", -1},        {"Task_0000001x", -1},
        {"task_00000001", -1},           {".set-aside", -1},
        {"Task_-0000001", -1},
    };
    for (const auto& c : kCases) EXPECT_EQ(TaskFolderWatch::TaskIdOf(c.name), c.id) << c.name;
}

// A folder there before the watch, one made and one moved in while it watches: every task id up
// to the highest may have a folder, those above have none. Folders beneath (set aside) do not
// count.
TEST(TaskFolderWatch, IdsAboveTheHighestFolderHaveNone) {
    const testing::TempFolder home("task-folders");
    const fs::path attachments = home.Path() / "Attachments";
    fs::create_directories(attachments / ".set-aside" / "Task_00000090");
    fs::create_directory(attachments / "Task_00000005");
    TaskFolderWatch watch(attachments);
    EXPECT_TRUE(watch.MayBeThere(5));
    EXPECT_FALSE(watch.MayBeThere(6));
    EXPECT_FALSE(watch.MayBeThere(90));

    fs::create_directory(attachments / "Task_00000020");
    EXPECT_TRUE(watch.MayBeThere(7));
    EXPECT_FALSE(watch.MayBeThere(21));
    fs::create_directory(home.Path() / "Task_00000030");
    fs::rename(home.Path() / "Task_00000030", attachments / "Task_00000030");
    EXPECT_TRUE(watch.MayBeThere(25));
    EXPECT_FALSE(watch.MayBeThere(31));
}

// Without a watch that saw every name, any id may have a folder.
TEST(TaskFolderWatch, WithoutAWatchEveryIdMayHaveOne) {
    const testing::TempFolder home("task-folders");
    TaskFolderWatch missing(home.Path() / "Attachments");
    EXPECT_TRUE(missing.MayBeThere(1000));

    fs::create_directory(home.Path() / "Attachments");
    TaskFolderWatch watch(home.Path() / "Attachments");
    EXPECT_FALSE(watch.MayBeThere(1000));
    fs::rename(home.Path() / "Attachments", home.Path() / "Old");
    EXPECT_TRUE(watch.MayBeThere(1000));
    EXPECT_TRUE(watch.MayBeThere(2000));
}

}  // namespace
}  // namespace tessaron::server
