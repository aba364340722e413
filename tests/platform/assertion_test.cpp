/*
 * Checks the exact text of assertion and file error messages, the way names become full paths, and
 * a read of a file's first bytes that leaves its offset alone. Most tests walk a table of inputs
 * and expected results, and name the failing row in their output. Tests of relative names first
 * create a TempFolder, since the paths they expect lie below it.
 */
#include "Exception.h"
#include "FileSystem.h"
#include "Loopback.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <gtest/gtest.h>

namespace dorvel {
namespace {

TEST(Assertion, MessageNamesCheckUnitAndFixedLine)
{
    try {
        // Unit and line are plain arguments, so the expected 119 does not change when this source
        // moves.
        AssertFailed("Unable to Listen", "Main", 119);
        FAIL() << "no failure raised";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Unable to Listen (Main, line 119)");
    }
}

TEST(FileErrors, SystemTextLosesTrailingBlanksAndFullStops)
{
    const struct {
        int error;
        const char* text;
    } cases[] = {
        { ENOENT, "No such file or directory" },
        { EACCES, "Permission denied" },
        { EISDIR, "Is a directory" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SysErrorText(c.error), c.text) << "errno " << c.error;
}

TEST(FileErrors, MessagesCarryTheFullPath)
{
    test::TempFolder folder;
    // The name resolves against the temp folder, with its backslash turned into a slash. The
    // reason comes from the error code passed in; no file is opened here.
    EXPECT_EQ(FileOpenError("docs\\no.htm", ENOENT),
              "Cannot open file \"" + folder.Path() + "/docs/no.htm\". No such file or directory");
    EXPECT_EQ(FileCreateError("VOZAZAVED.TXT", EACCES),
              "Cannot create file \"" + folder.Path() + "/VOZAZAVED.TXT\". Permission denied");
    // An empty name stays empty instead of turning into the folder's own path, as in the last row
    // of the FullPath table below.
    EXPECT_EQ(FileOpenError("", ENOENT), "Cannot open file \"\". No such file or directory");
}

TEST(FileSystem, FullPathIsAbsoluteAndNormalised)
{
    test::TempFolder folder;
    const std::string here = folder.Path();
    const struct {
        const char* name;
        std::string full;
    } cases[] = {
        { "a.htm", here + "/a.htm" },
        { "docs\\a.htm", here + "/docs/a.htm" },
        { "docs\\..\\x.htm", here + "/x.htm" },
        { "a\\\\b.htm", here + "/a/b.htm" },
        { "/etc/hosts", "/etc/hosts" },
        { "..\\up.htm", std::filesystem::path(here).parent_path().string() + "/up.htm" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FullPath(c.name), c.full) << "name " << c.name;
}

// Relative to a folder given, as every request asks: a plain name is joined
// to the folder as it is, every other one normalised the same way.
TEST(FileSystem, FullPathInAFolderGivenIsNormalisedWhateverTheShortcut)
{
    // The test creates none of these folders. Climbing stops at the root: from /srv/site, three
    // steps up pass /srv and / and stay at /, giving /x.htm. A name ending in a separator, "." or
    // ".." keeps a final slash.
    const struct {
        const char* folder;
        const char* name;
        const char* full;
    } cases[] = {
        { "/srv/site", "a.htm", "/srv/site/a.htm" },
        { "/srv/site", "docs\\a.htm", "/srv/site/docs/a.htm" },
        { "/", "a.htm", "/a.htm" },
        { "/srv/site/", "a.htm", "/srv/site/a.htm" },
        { "/srv/site", "...", "/srv/site/..." },
        { "/srv/site", ".hidden\\a..b", "/srv/site/.hidden/a..b" },
        { "/srv/site", ".\\a.htm", "/srv/site/a.htm" },
        { "/srv/site", "a\\\\b.htm", "/srv/site/a/b.htm" },
        { "/srv/site", "docs\\", "/srv/site/docs/" },
        { "/srv/site", "a.htm\\.", "/srv/site/a.htm/" },
        { "/srv/site", "..", "/srv/" },
        { "/srv/site", "..\\..\\..\\x.htm", "/x.htm" },
        { "/srv/site", "\\etc\\hosts", "/etc/hosts" },
        { "/srv/site", "/etc/./hosts", "/etc/hosts" },
        { "/srv/./site", "a.htm", "/srv/site/a.htm" },
        { "/srv//site", "a.htm", "/srv/site/a.htm" },
        { "/srv/site/..", "a.htm", "/srv/a.htm" },
        // What CurrentFolder gives when getcwd fails.
        { ".", "a.htm", "a.htm" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FullPath(c.name, c.folder), c.full) << "folder " << c.folder << ", name " << c.name;
}

TEST(FileSystem, ReadFileStartLeavesTheOffsetAlone)
{
    test::TempFolder folder;
    std::string bytes(100000, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0 and byte 500 is
    // 171 (6571 modulo 256), so a read begun at the wrong offset shows.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + i / 7);
    const int fd = open(folder.Write("f.bin", bytes).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 500, SEEK_SET), 500);
    const struct {
        size_t count;
        size_t expected;
    } cases[] = { { 0, 0 }, { 10, 10 }, { 65536, 65536 }, { 200000, 100000 } };
    // Each read must begin at byte 0 although the offset is 500. Asking for 200000 bytes gives the
    // 100000 there are.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(ReadFileStart(fd, c.count), bytes.substr(0, c.expected));
    }
    // A send from the descriptor goes on where it was.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 500);
    close(fd);
    // A descriptor that cannot be read gives nothing.
    EXPECT_EQ(ReadFileStart(-1, 10), "");
}

} // namespace
} // namespace dorvel
