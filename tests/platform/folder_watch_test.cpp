// The watch over what a path names, on real folders in a temp folder: every
// change that can make the path name another file is seen by the very next
// question, and nothing else is.
#include "FolderWatch.h"
#include "Loopback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorvel::test {
namespace {

namespace fs = std::filesystem;

// The cases run in order on one folder and one watch, and each starts from what the case before it
// left: the rename back, for example, needs the old.txt that the rename away made. Moving or
// dropping a case changes what later ones test, or makes their file calls throw.
TEST(FolderWatch, EveryChangeToWhatThePathNamesIsSeenByTheNextQuestion)
{
    TempFolder folder;
    const std::string start = folder.Path();
    const std::string path = start + "/site/sub/HttpPort.txt";
    const struct {
        const char* name;
        std::function<void()> change;
        // What Changed() must answer right after the change: true when the path may now name
        // another file or none, false when only the content or a neighbour changed.
        bool seen;
    } cases[] = {
        { "the file made", [&] { folder.Write("site/sub/HttpPort.txt", "8080\r\n"); }, true },
        // A folder may find names in any case (exFAT, casefolded ext4).
        { "a file made by the name in other letters", [&] { folder.Write("site/sub/HTTPPORT.TXT", "x"); }, true },
        { "the file written to", [&] { folder.Write("site/sub/HttpPort.txt", "8081\r\n"); }, false },
        { "another file made beside it", [&] { folder.Write("site/sub/page.htm", "<p>"); }, false },
        { "another file renamed beside it",
          [&] { fs::rename(start + "/site/sub/page.htm", start + "/site/sub/other.htm"); }, false },
        { "a folder made beside the one on the way", [&] { fs::create_directory(start + "/site/other"); }, false },
        { "another file renamed over it", [&] {
              folder.Write("site/sub/new.txt", "8082\r\n");
              fs::rename(start + "/site/sub/new.txt", path);
          }, true },
        { "the file renamed away", [&] { fs::rename(path, start + "/site/sub/old.txt"); }, true },
        { "the file renamed back", [&] { fs::rename(start + "/site/sub/old.txt", path); }, true },
        { "the file removed", [&] { fs::remove(path); }, true },
        { "a folder on the way renamed",
          [&] { fs::rename(start + "/site/sub", start + "/site/sub.old"); }, true },
        { "a folder made in its place", [&] { fs::create_directory(start + "/site/sub"); }, true },
        { "the search right of a folder on the way",
          [&] { fs::permissions(start + "/site", fs::perms::owner_all); }, true },
        { "a folder on the way removed", [&] { fs::remove_all(start + "/site"); }, true },
        { "a file made where a folder on the way was", [&] { folder.Write("site", "x"); }, true },
        { "the folder before made again", [&] {
              // The plain file has to go first: create_directories throws when a name on the way
              // is not a folder.
              fs::remove(start + "/site");
              fs::create_directories(start + "/site/sub");
          }, true },
    };
    TFolderWatch watch;
    // Nothing below the temp folder exists yet, so the watch has to hold on a path whose file and
    // folders are all missing.
    ASSERT_TRUE(watch.Watch(path));
    EXPECT_FALSE(watch.Changed());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(watch.Changed(), c.seen);
        // A change drops every watch: watched again, as a question does
        // before it looks again.
        if (c.seen) {
            EXPECT_TRUE(watch.Watch(path));
        }
        // After a seen change this shows that the new watch starts with nothing left over from it;
        // after an unseen one, that the answer stays false.
        EXPECT_FALSE(watch.Changed());
    }
}

TEST(FolderWatch, ALostEventIsAChange)
{
    TempFolder folder;
    TFolderWatch watch;
    ASSERT_TRUE(watch.Watch(folder.Path() + "/HttpPort.txt"));
    // Only noise, but more of it than the queue holds: what was lost may
    // have been a change.
    const int queued = std::stoi(ReadFile("/proc/sys/fs/inotify/max_queued_events"));
    // A file made and removed gives at least two events, and the <= adds a round beyond half the
    // queue: a limit of 16384 gives 8193 rounds and 16386 events. Changed() is not asked in
    // between, as that could empty the queue.
    for (int i = 0; i <= queued / 2; ++i) {
        folder.Write("noise.txt", "");
        fs::remove(folder.Path() + "/noise.txt");
    }
    // A neighbour's events are no change by themselves, so true here has to come from the
    // overflow.
    EXPECT_TRUE(watch.Changed());
    EXPECT_TRUE(watch.Watch(folder.Path() + "/HttpPort.txt"));
    EXPECT_FALSE(watch.Changed());
}

TEST(FolderWatch, APathWhoseChangesCanEscapeItIsRefused)
{
    TempFolder folder;
    const std::string start = folder.Path();
    folder.Write("real/HttpPort.txt", "8080\r\n");
    fs::create_directories(start + "/other");
    fs::create_directory_symlink(start + "/real", start + "/linked");
    fs::create_symlink(start + "/real/HttpPort.txt", start + "/other/port.txt");
    fs::create_symlink(start + "/nowhere", start + "/other/dangling.txt");
    folder.Write("file", "x");
    const struct {
        const char* name;
        std::string path;
        // What Watch() must return. A missing name can be watched, since its making shows in a
        // folder that exists. Behind a link the target can change in folders the written path does
        // not name, and /proc gives no inotify events for its changes.
        bool watched;
    } cases[] = {
        { "a plain file", start + "/real/HttpPort.txt", true },
        { "a missing file", start + "/real/missing.txt", true },
        { "a file below a missing folder", start + "/missing/deeper/HttpPort.txt", true },
        { "a file below a file", start + "/file/HttpPort.txt", true },
        { "a symbolic link", start + "/other/port.txt", false },
        { "a dangling symbolic link", start + "/other/dangling.txt", false },
        { "a symbolic link on the way", start + "/linked/HttpPort.txt", false },
        { "a file below a symbolic link's missing name", start + "/linked/missing/HttpPort.txt", false },
        { "a relative path", "real/HttpPort.txt", false },
        { "a path with a parent step", start + "/other/../real/HttpPort.txt", false },
        { "a path with a current step", start + "/./real/HttpPort.txt", false },
        { "a path with a double separator", start + "//real/HttpPort.txt", false },
        { "a folder's path with a trailing separator", start + "/real/", false },
        { "the root", "/", false },
        { "an empty path", "", false },
        { "a path on /proc", "/proc/self/status", false },
    };
    // One watch takes all the paths in turn, so a refusal must hold even right after an accepted
    // path.
    TFolderWatch watch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(watch.Watch(c.path), c.watched) << c.path;
    }
}

TEST(FolderWatch, AMountOnAFolderOnTheWayIsAChange)
{
    TempFolder folder;
    folder.Write("site/HttpPort.txt", "8080\r\n");
    const std::string site = folder.Path() + "/site";
    // In a mount namespace of its own, so that nothing outside sees it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports by exit status alone: 0 the mount was seen, 1 it was missed, 2 no right to
    // mount, 3 the watch failed before the mount. It leaves by _exit, so the copied test process
    // runs no destructors or exit handlers.
    if (child == 0) {
        // A new mount namespace starts as a copy whose mounts may still be shared with the old
        // one. Making them all private keeps the tmpfs below from spreading back to the parent.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(2);
        TFolderWatch watch;
        if (!watch.Watch(site + "/HttpPort.txt") || watch.Changed())
            _exit(3);
        // The empty tmpfs hides the file without renaming or removing anything in the folder
        // beneath. It goes away with the child's namespace, so the parent has nothing to unmount.
        if (mount("tmpfs", site.c_str(), "tmpfs", 0, nullptr) != 0)
            _exit(2);
        _exit(watch.Changed() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only when the child ended by itself; one killed by a signal
    // fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no right to mount here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace dorvel::test
