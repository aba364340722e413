// The rule of the files the server never serves, asked as workers ask it.
#include "FileSystem.h"
#include "Loopback.h"
#include "PrivateFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace dorvel::test {
namespace {

TEST(PrivateFiles, TheLogsOfEveryCurrentFolderAndThePortFileInAnyCase)
{
    TempFolder folder;
    const std::string start = folder.Path();
    std::filesystem::create_directories(start + "/site/sub");
    TPrivateFiles files("VOZAZAVED.TXT");
    files.Keep(start + "/HttpPort.txt");
    files.Keep(start + "/VOZAZAVED.TXT");
    // The chooser moved the current folder; nobody told the rule of it.
    std::filesystem::current_path(start + "/site");
    const struct {
        const char* name;
        std::string fullPath;
        bool isPrivate;
    } cases[] = {
        { "the current folder's log", start + "/site/VOZAZAVED.TXT", true },
        { "its log in small letters", start + "/site/vozazaved.txt", true },
        { "its log in mixed letters", start + "/site/VozaZaved.Txt", true },
        { "the log of the folder current before", start + "/VOZAZAVED.TXT", true },
        { "the port file", start + "/HttpPort.txt", true },
        { "the port file in capitals", start + "/HTTPPORT.TXT", true },
        { "a port file elsewhere", start + "/site/HttpPort.txt", false },
        { "a page", start + "/site/index.htm", false },
        { "a longer name", start + "/site/VOZAZAVED.TXT.bak", false },
        { "a shorter name", start + "/site/VOZAZAVED.TX", false },
        { "a log below the current folder", start + "/site/sub/VOZAZAVED.TXT", false },
        { "the log's name as a folder", start + "/site/VOZAZAVED.TXT/", false },
        { "the current folder itself", start + "/site", false },
        { "an empty path", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(files.IsPrivate(c.fullPath), c.isPrivate) << c.fullPath;
    }
}

TEST(PrivateFiles, WithoutALogNameOnlyKeptFilesArePrivate)
{
    TempFolder folder;
    TPrivateFiles files("");
    EXPECT_FALSE(files.IsPrivate(folder.Path() + "/VOZAZAVED.TXT"));
    EXPECT_FALSE(files.IsPrivate(folder.Path() + "/"));
    files.Keep(folder.Path() + "/VOZAZAVED.TXT");
    EXPECT_TRUE(files.IsPrivate(folder.Path() + "/vozazaved.txt"));
}

// Workers ask while the window keeps new files: run under ThreadSanitizer,
// this catches an unguarded list.
TEST(PrivateFiles, AskedAndKeptOnManyThreadsAtOnce)
{
    TempFolder folder;
    TPrivateFiles files("VOZAZAVED.TXT");
    constexpr int kKept = 200;
    std::vector<std::future<int>> askers;
    for (int t = 0; t < 4; ++t)
        askers.push_back(std::async(std::launch::async, [&] {
            int found = 0;
            for (int i = 0; i < kKept; ++i)
                found += files.IsPrivate(folder.Path() + "/VOZAZAVED.TXT") ? 1 : 0;
            return found;
        }));
    for (int i = 0; i < kKept; ++i)
        files.Keep(folder.Path() + "/f" + std::to_string(i));
    for (auto& asker : askers)
        EXPECT_EQ(asker.get(), kKept);
    EXPECT_TRUE(files.IsPrivate(folder.Path() + "/F199"));
}

} // namespace
} // namespace dorvel::test
