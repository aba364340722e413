// The rule of the files the server never serves, asked as workers ask it.
#include "FileSystem.h"
#include "Loopback.h"
#include "PrivateFiles.h"
#include "Resources.h"
#include "WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::test {
namespace {

// A temporary folder with a site below it, whose log path is known, and a
// way to put a new file in another's place by a rename.
struct SiteFolder {
    TempFolder folder;
    const std::string start = folder.Path();
    const std::string site = start + "/site";
    const std::string log = site + "/VOZAZAVED.TXT";

    void Replace(const std::string& target, std::string_view bytes) const
    {
        folder.Write("new.tmp", bytes);
        std::filesystem::rename(start + "/new.tmp", target);
    }
};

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

TEST(PrivateFiles, NoAliasOfThemIsServedEither)
{
    TempFolder folder;
    const std::string start = folder.Path();
    folder.Write("VOZAZAVED.TXT", "0,,Startup,,,\r\n");
    folder.Write("HttpPort.txt", "8080\r\n");
    folder.Write("page.htm", "<p>page</p>");
    std::filesystem::create_directories(start + "/sub");
    std::filesystem::create_symlink(start + "/VOZAZAVED.TXT", start + "/alias.txt");
    std::filesystem::create_symlink("../HttpPort.txt", start + "/sub/port.htm");
    std::filesystem::create_hard_link(start + "/VOZAZAVED.TXT", start + "/hard.txt");
    std::filesystem::create_symlink(start + "/alias.txt", start + "/chain.txt");
    std::filesystem::create_symlink(start + "/page.htm", start + "/page-link.htm");
    TPrivateFiles files("VOZAZAVED.TXT");
    files.Keep(start + "/HttpPort.txt");
    const int log = OpenRegularFile(start + "/VOZAZAVED.TXT", O_RDONLY);
    const int page = OpenRegularFile(start + "/page.htm", O_RDONLY);
    const struct {
        const char* name;
        std::string fullPath;
        bool isPrivate;
    } cases[] = {
        { "a symbolic link to the log", start + "/alias.txt", true },
        { "a link to a link to the log", start + "/chain.txt", true },
        { "a hard link of the log", start + "/hard.txt", true },
        { "a relative link to the port file", start + "/sub/port.htm", true },
        { "the log as an open file", DescriptorPath(log), true },
        { "a link to a page", start + "/page-link.htm", false },
        { "a page as an open file", DescriptorPath(page), false },
        { "a missing file", start + "/missing.htm", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(files.IsPrivate(c.fullPath), c.isPrivate) << c.fullPath;
    }
    // The same rule in its two halves, as a file is asked before and after
    // it is opened: the name alone, then the open file by identity.
    const struct {
        const char* name;
        std::string fullPath;
        bool byName;
        bool open;
    } halves[] = {
        { "the log", start + "/VOZAZAVED.TXT", true, true },
        { "the log in small letters", start + "/vozazaved.txt", true, false },
        { "the port file", start + "/HttpPort.txt", true, true },
        { "a symbolic link to the log", start + "/alias.txt", false, true },
        { "a hard link of the log", start + "/hard.txt", false, true },
        { "a relative link to the port file", start + "/sub/port.htm", false, true },
        { "a page", start + "/page.htm", false, false },
        { "a link to a page", start + "/page-link.htm", false, false },
    };
    for (const auto& c : halves) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(files.IsPrivateByName(c.fullPath), c.byName) << c.fullPath;
        struct stat status {};
        const int fd = OpenRegularFile(c.fullPath, O_RDONLY, 0, &status);
        if (fd < 0) {
            EXPECT_FALSE(c.open);
            continue;
        }
        EXPECT_EQ(files.IsPrivateOpen(IdentityOf(status)), c.open) << c.fullPath;
        close(fd);
    }
    close(log);
    close(page);
}

TEST(PrivateFiles, AFileKeptBeforeItAppearsIsPrivateOnceARenameMakesIt)
{
    // A saved session is kept first, then written to a temporary name and
    // renamed into place: its aliases are refused from then on.
    TempFolder folder;
    const std::string start = folder.Path();
    TPrivateFiles files("VOZAZAVED.TXT");
    files.Keep(start + "/session.har");
    EXPECT_TRUE(files.IsPrivate(start + "/session.har"));
    EXPECT_TRUE(files.IsPrivateByName(start + "/Session.HAR"));
    folder.Write("session.har.tmp", "{\"log\": {}}");
    std::filesystem::create_hard_link(start + "/session.har.tmp", start + "/early.htm");
    EXPECT_FALSE(files.IsPrivate(start + "/early.htm"));
    std::filesystem::rename(start + "/session.har.tmp", start + "/session.har");
    std::filesystem::create_symlink(start + "/session.har", start + "/alias.htm");
    for (const char* alias : { "/early.htm", "/alias.htm" }) {
        SCOPED_TRACE(alias);
        EXPECT_TRUE(files.IsPrivate(start + alias));
        struct stat status {};
        const int fd = OpenRegularFile(start + alias, O_RDONLY, 0, &status);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(files.IsPrivateOpen(IdentityOf(status)));
        close(fd);
    }
}

// What a private path named when it was last asked is no answer once it
// names another file: each change is followed at once by an alias of the
// file the path names now (refused) and of the one it named before (served).
TEST(PrivateFiles, EveryChangeToWhatAPrivatePathNamesCountsAtOnce)
{
    namespace fs = std::filesystem;
    const SiteFolder here;
    const auto& [folder, start, site, log] = here;
    const std::string port = site + "/HttpPort.txt";
    folder.Write("site/HttpPort.txt", "8080\r\n");
    folder.Write("site/VOZAZAVED.TXT", "0,,Startup,,,\r\n");
    folder.Write("target/a.txt", "a");
    folder.Write("target/b.txt", "b");
    fs::create_symlink("../target/a.txt", site + "/session.har");
    fs::create_directory_symlink(start + "/target", start + "/linked");
    // A new file takes the name of target (in its folder) by a rename.
    const auto replace = [&](const std::string& target) { here.Replace(target, target); };
    const struct {
        const char* name;
        std::string privatePath;
        std::function<void()> change;
    } cases[] = {
        { "the file replaced by a rename", port, [&] { replace(port); } },
        { "the file removed and made again", port, [&] {
              fs::remove(port);
              folder.Write("site/HttpPort.txt", "8082\r\n");
          } },
        { "its folder renamed and a new one made in its place", port, [&] {
              fs::rename(site, start + "/site.old");
              folder.Write("site/HttpPort.txt", "8083\r\n");
              folder.Write("site/VOZAZAVED.TXT", "0,,Startup,,,\r\n");
              fs::create_symlink("../target/a.txt", site + "/session.har");
          } },
        { "the current folder's log replaced", log, [&] { replace(log); } },
        // In no folder on the path: only a look every time sees these.
        { "a symbolic link's target replaced", site + "/session.har", [&] { replace(start + "/target/a.txt"); } },
        { "a file below a symbolic link replaced", start + "/linked/b.txt",
          [&] { replace(start + "/target/b.txt"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPrivateFiles files("VOZAZAVED.TXT");
        if (c.privatePath != log)
            files.Keep(c.privatePath);
        // Asked once, so that what the path names now is known.
        fs::remove(start + "/before.htm");
        fs::create_hard_link(fs::canonical(c.privatePath), start + "/before.htm");
        ASSERT_TRUE(files.IsPrivate(start + "/before.htm", site));
        c.change();
        fs::remove(start + "/after.htm");
        fs::create_hard_link(fs::canonical(c.privatePath), start + "/after.htm");
        const struct {
            const char* alias;
            bool isPrivate;
        } aliases[] = { { "/after.htm", true }, { "/before.htm", false } };
        // As a file hit asks: by the identity of the file it opened.
        for (const auto& a : aliases) {
            struct stat status {};
            const int fd = OpenRegularFile(start + a.alias, O_RDONLY, 0, &status);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(files.IsPrivateOpen(IdentityOf(status), site), a.isPrivate) << a.alias;
            close(fd);
        }
        for (const auto& a : aliases)
            EXPECT_EQ(files.IsPrivate(start + a.alias, site), a.isPrivate) << a.alias;
    }
}

TEST(RecordFile, NeverWritesThroughASymbolicLinkInTheLogsPlace)
{
    TempFolder folder;
    const std::string target = folder.Write("script.sh", "#!/bin/sh\n");
    const std::string log = folder.Path() + "/VOZAZAVED.TXT";
    TRecordFile file;
    // A link in place from the start, and one put there while the log is open.
    std::filesystem::create_symlink(target, log);
    EXPECT_EQ(file.Append(log, "1,,a.htm,,,\r\n"), ELOOP);
    std::filesystem::remove(log);
    EXPECT_EQ(file.Append(log, "2,,a.htm,,,\r\n"), 0);
    std::filesystem::rename(log, folder.Path() + "/old.txt");
    std::filesystem::create_symlink(folder.Path() + "/old.txt", log);
    EXPECT_EQ(file.Append(log, "3,,a.htm,,,\r\n"), ELOOP);
    EXPECT_EQ(ReadFile(target), "#!/bin/sh\n");
    EXPECT_EQ(ReadFile(folder.Path() + "/old.txt"), "2,,a.htm,,,\r\n");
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

// Workers ask by identity while the window keeps new files and they appear:
// each change makes the next question look again, on whichever thread.
TEST(PrivateFiles, AskedByIdentityOnManyThreadsWhileKeptFilesAppear)
{
    TempFolder folder;
    const std::string start = folder.Path();
    const auto identity = [](const std::string& path) { return *IdentityAt(path); };
    TPrivateFiles files("VOZAZAVED.TXT");
    files.Keep(folder.Write("HttpPort.txt", "8080\r\n"));
    const FileIdentity port = identity(start + "/HttpPort.txt");
    const FileIdentity page = identity(folder.Write("page.htm", "<p>"));
    constexpr int kKept = 100;
    std::atomic<bool> done = false;
    std::vector<std::future<bool>> askers;
    for (int t = 0; t < 4; ++t)
        askers.push_back(std::async(std::launch::async, [&] {
            bool right = true;
            do
                right = right && files.IsPrivateOpen(port, start) && !files.IsPrivateOpen(page, start);
            while (!done);
            return right;
        }));
    for (int i = 0; i < kKept; ++i) {
        const std::string name = "/f" + std::to_string(i);
        files.Keep(start + name);
        folder.Write("new.tmp", name);
        std::filesystem::rename(start + "/new.tmp", start + name);
    }
    done = true;
    for (auto& asker : askers)
        EXPECT_TRUE(asker.get());
    EXPECT_TRUE(files.IsPrivateOpen(identity(start + "/f99"), start));
}

// What OpenServed gave: the file's bytes read from its descriptor and its
// size as found, or the errno value.
struct Served {
    int Error = 0;
    std::string Bytes {};
    std::shared_ptr<const TFileHandle> File {};
};

Served ServeOnce(const TPrivateFiles& files, const std::string& path, const std::string& folder)
{
    Served result;
    TServedFile served;
    result.Error = files.OpenServed(path, folder, served);
    if (result.Error != 0)
        return result;
    result.Bytes.resize(static_cast<size_t>(served.Status.st_size));
    result.Bytes.resize(ReadAt(served.File->Get(), result.Bytes.data(), result.Bytes.size(), 0));
    result.File = served.File;
    return result;
}

// A file kept open for the next request is only ever the file its path
// names at that request, with its bytes and size as they are then; with no
// change in between, the next request shares its descriptor.
TEST(ServedFiles, EachRequestGetsTheFileItsPathNamesNow)
{
    namespace fs = std::filesystem;
    const SiteFolder here;
    const auto& [folder, start, site, log] = here;
    const std::string page = site + "/page.htm";
    const struct {
        const char* name;
        std::function<void()> change;
        int error;
        const char* bytes;
        bool sameFile = false; // its descriptor shared with the first request
    } cases[] = {
        { "nothing changed", [] {}, 0, "first", true },
        { "written in place, longer", [&] { folder.Write("site/page.htm", "second, longer"); }, 0, "second, longer",
          true },
        { "cut in place", [&] { fs::resize_file(page, 2); }, 0, "fi", true },
        { "replaced by a rename", [&] { here.Replace(page, "renamed"); }, 0, "renamed" },
        { "removed", [&] { fs::remove(page); }, ENOENT, "" },
        { "a folder in its place", [&] {
              fs::remove(page);
              fs::create_directory(page);
          },
          EISDIR, "" },
        { "its folder renamed and a new one made", [&] {
              fs::rename(site, start + "/site.old");
              folder.Write("site/page.htm", "new folder");
          },
          0, "new folder" },
        { "a symbolic link in its place", [&] {
              folder.Write("other.htm", "linked");
              fs::remove(page);
              fs::create_symlink(start + "/other.htm", page);
          },
          0, "linked" },
        { "the log in its place (a hard link renamed over it)", [&] {
              fs::create_hard_link(log, start + "/log.tmp");
              fs::rename(start + "/log.tmp", page);
          },
          ENOENT, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(site);
        fs::remove_all(start + "/site.old");
        folder.Write("site/VOZAZAVED.TXT", "0,,Startup,,,\r\n");
        folder.Write("site/page.htm", "first");
        TPrivateFiles files("VOZAZAVED.TXT");
        const Served before = ServeOnce(files, page, site);
        ASSERT_EQ(before.Error, 0);
        ASSERT_EQ(before.Bytes, "first");
        c.change();
        const Served after = ServeOnce(files, page, site);
        EXPECT_EQ(after.Error, c.error);
        EXPECT_EQ(after.Bytes, c.bytes);
        if (c.error == 0) {
            EXPECT_EQ(after.File == before.File, c.sameFile);
        }
    }
}

// A file is let go at the second CloseUnused after its last request, and
// never more than kKeptOpen are held.
TEST(ServedFiles, KeptFilesAreLetGoOnceUnusedAndAreFew)
{
    TempFolder folder;
    TPrivateFiles files("VOZAZAVED.TXT");
    const std::string page = folder.Write("page.htm", "page");
    int fd = -1;
    {
        const Served served = ServeOnce(files, page, folder.Path());
        ASSERT_EQ(served.Error, 0);
        fd = served.File->Get();
    }
    // Still open: kept for the next request.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    EXPECT_TRUE(files.CloseUnused());
    EXPECT_EQ(ServeOnce(files, page, folder.Path()).Bytes, "page");
    EXPECT_TRUE(files.CloseUnused());
    EXPECT_FALSE(files.CloseUnused());
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    // A sixteenth of the descriptor limit at most.
    const uint64_t most = std::min<uint64_t>(TPrivateFiles::kKeptOpen, DescriptorLimit() / 16);
    const uint64_t before = DescriptorsInUse();
    for (size_t i = 0; i < most + 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".htm";
        EXPECT_EQ(ServeOnce(files, folder.Write(name, name), folder.Path()).Bytes, name);
    }
    EXPECT_EQ(DescriptorsInUse(), before + most);
    EXPECT_TRUE(files.CloseUnused());
    EXPECT_FALSE(files.CloseUnused());
    EXPECT_EQ(DescriptorsInUse(), before);
}

// The system's inotify watches this process holds (each watched folder is
// one), from the inotify descriptors' /proc/self/fdinfo.
size_t InotifyWatches()
{
    namespace fs = std::filesystem;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() != "anon_inode:inotify")
            continue;
        const std::string info = ReadFile("/proc/self/fdinfo/" + entry.path().filename().string());
        for (size_t at = info.find("inotify wd:"); at != std::string::npos; at = info.find("inotify wd:", at + 1))
            ++count;
    }
    return count;
}

// A client that asks for file after file, each in a folder of its own, does
// not make the watch hold a folder for each of them: once past the bound,
// it starts again from what the next requests need.
TEST(ServedFiles, AWatchAskedForFileAfterFileStaysSmall)
{
    TempFolder folder;
    TPrivateFiles files("VOZAZAVED.TXT");
    constexpr int kPerCall = 20;
    size_t most = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string path = folder.Write("d" + std::to_string(i) + "/f.htm", "f");
        ASSERT_EQ(ServeOnce(files, path, folder.Path()).Bytes, "f");
        if (i % kPerCall == kPerCall - 1)
            files.CloseUnused();
        most = std::max(most, InotifyWatches());
    }
    // The folders on the way to the temporary folder, and at most one
    // call's worth of new ones past the bound.
    EXPECT_GT(most, kPerCall);
    EXPECT_LE(most, TPrivateFiles::kWatchedFolders + kPerCall + 16);
}

// Workers open the same files while one of them is replaced again and again
// and unused ones are let go: every answer is a whole version of its file,
// and the last version is what follows. Run under ThreadSanitizer, this
// catches an unguarded list or a descriptor closed while it is read.
TEST(ServedFiles, OpenedOnManyThreadsWhileTheFileChanges)
{
    namespace fs = std::filesystem;
    TempFolder folder;
    const std::string start = folder.Path();
    TPrivateFiles files("VOZAZAVED.TXT");
    const std::string fixed = folder.Write("fixed.htm", "fixed");
    const std::string changing = folder.Write("changing.htm", "version 0");
    std::atomic<bool> done = false;
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < 4; ++t)
        workers.push_back(std::async(std::launch::async, [&] {
            bool right = true;
            do {
                right = right && ServeOnce(files, fixed, start).Bytes == "fixed";
                const std::string bytes = ServeOnce(files, changing, start).Bytes;
                right = right && bytes.starts_with("version ") && bytes.size() <= 11;
            } while (!done);
            return right;
        }));
    for (int i = 1; i <= 200; ++i) {
        folder.Write("new.tmp", "version " + std::to_string(i));
        fs::rename(start + "/new.tmp", changing);
        if (i % 20 == 0)
            files.CloseUnused();
    }
    done = true;
    for (auto& worker : workers)
        EXPECT_TRUE(worker.get());
    EXPECT_EQ(ServeOnce(files, changing, start).Bytes, "version 200");
}

} // namespace
} // namespace dorvel::test
