// Whole files read and written in one call, on real files in a temp folder.
#include "FileSystem.h"
#include "Loopback.h"
#include "WholeFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dorvel::test {
namespace {

// Bytes that show a shifted or repeated block.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(WholeFile, ReadsRegularFilesWholeAndRefusesEverythingElseAtOnce)
{
    TempFolder folder;
    folder.Write("empty.txt", "");
    folder.Write("line.txt", "8080\r\n");
    folder.Write("zero.bin", std::string("a\0b", 3));
    folder.Write("big.bin", Pattern(1024 * 1024 + 17));
    std::filesystem::create_directory("folder");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(symlink("line.txt", "link.txt"), 0);
    const struct {
        const char* path;
        int error;
        std::string content;
    } cases[] = {
        { "empty.txt", 0, "" },
        { "line.txt", 0, "8080\r\n" },
        { "zero.bin", 0, std::string("a\0b", 3) },
        // Many reads, each shorter than the file.
        { "big.bin", 0, Pattern(1024 * 1024 + 17) },
        { "link.txt", 0, "8080\r\n" },
        { "missing.txt", ENOENT, "" },
        { "folder", EISDIR, "" },
        // Nobody writes to it: a blocking open would wait for ever.
        { "pipe", EACCES, "" },
        { "/dev/null", EACCES, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string content = "left from before";
        FileIdentity identity;
        EXPECT_EQ(ReadWholeFile(c.path, content, &identity), c.error);
        EXPECT_EQ(content.size(), c.content.size());
        EXPECT_TRUE(content == c.content);
        if (c.error == 0) {
            EXPECT_EQ(std::optional(identity), IdentityAt(c.path));
        }
    }
}

TEST(WholeFile, ReadAllTakesTheRestFromTheOffsetAndTheWholePipe)
{
    TempFolder folder;
    folder.Write("f", "headbody");
    const int fd = open("f", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
    std::string content;
    EXPECT_EQ(ReadAll(fd, content), 0);
    EXPECT_EQ(content, "body");
    close(fd);

    // A pipe gives its bytes in pieces; a writer that finishes late is read to its end.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string sent = Pattern(256 * 1024);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(fds[0]);
        const bool whole = WriteWhole(fds[1], sent) == 0;
        _exit(whole ? 0 : 1);
    }
    close(fds[1]);
    EXPECT_EQ(ReadAll(fds[0], content), 0);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(content == sent) << content.size();

    EXPECT_EQ(ReadAll(-1, content), EBADF);
}

TEST(WholeFile, WritesAFileWholeReplacingWhatWasThere)
{
    TempFolder folder;
    folder.Write("longer.txt", "a much longer content than the new one\r\n");
    std::filesystem::create_directory("folder");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    const struct {
        const char* path;
        std::string bytes;
        int error;
    } cases[] = {
        { "new.txt", "80\r\n", 0 },
        { "longer.txt", "81\r\n", 0 },
        { "empty.txt", "", 0 },
        { "big.bin", Pattern(3 * 1024 * 1024 + 5), 0 },
        { "folder", "x", EISDIR },
        // No reader: refused at once rather than waited for.
        { "pipe", "x", ENXIO },
        { "no/such/folder/file.txt", "x", ENOENT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WriteWholeFile(c.path, c.bytes), c.error);
        if (c.error == 0) {
            EXPECT_TRUE(ReadFile(c.path) == c.bytes);
        }
    }
}

// What a child that may not grow files past limit bytes gets from WriteWhole
// appending bytes, and the file's content after.
struct CutCase {
    const char* name;
    std::string before;
    std::string bytes;
    rlim_t limit;
    int error;
    std::string after;
};

TEST(WholeFile, AWriteThatDoesNotFitIsCutBackOff)
{
    const CutCase cases[] = {
        // The system writes part of the bytes, then refuses the rest.
        { "a short write, then a refusal", "first\r\n", "a record that does not fit\r\n", 16, EFBIG, "first\r\n" },
        { "refused from the first byte", "0123456789abcdef", "more\r\n", 16, EFBIG, "0123456789abcdef" },
        { "fits to the byte", "first\r\n", "123456789", 16, 0, "first\r\n123456789" },
        // In pieces of one byte: more than one gathered write takes.
        { "more pieces than IOV_MAX", "", std::string(3000, 'p'), 1 << 20, 0, std::string(3000, 'p') },
    };
    for (const CutCase& c : cases) {
        // Whole, and in pieces of one byte (the gathered form).
        for (const bool gathered : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (gathered ? ", in pieces of one byte" : ""));
            TempFolder folder;
            folder.Write("log.txt", c.before);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit { c.limit, c.limit };
                setrlimit(RLIMIT_FSIZE, &limit);
                const int fd = open("log.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
                std::vector<std::string_view> pieces;
                for (size_t i = 0; i < c.bytes.size(); ++i)
                    pieces.push_back(std::string_view(c.bytes).substr(i, 1));
                _exit(fd < 0 ? 100 : gathered ? WriteWhole(fd, pieces) : WriteWhole(fd, c.bytes));
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.error);
            EXPECT_EQ(ReadFile("log.txt"), c.after);
        }
    }
}

TEST(WholeFile, ARecordFileFollowsItsNameAndKeepsWholeRecords)
{
    TempFolder folder;
    TRecordFile records;
    EXPECT_EQ(records.Append("log.txt", "1\r\n"), 0);
    EXPECT_EQ(records.Append("log.txt", "2\r\n"), 0);
    EXPECT_EQ(ReadFile("log.txt"), "1\r\n2\r\n");
    // Someone else appends: the next record still goes after it.
    {
        const int fd = open("log.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(WriteWhole(fd, "other\r\n"), 0);
        close(fd);
    }
    EXPECT_EQ(records.Append("log.txt", "3\r\n"), 0);
    EXPECT_EQ(ReadFile("log.txt"), "1\r\n2\r\nother\r\n3\r\n");
    // Renamed away: a new file takes the name.
    std::filesystem::rename("log.txt", "old.txt");
    EXPECT_EQ(records.Append("log.txt", "4\r\n"), 0);
    EXPECT_EQ(ReadFile("log.txt"), "4\r\n");
    EXPECT_EQ(ReadFile("old.txt"), "1\r\n2\r\nother\r\n3\r\n");
    // Made read-only: refused as a fresh open would be (root may write anyway).
    if (geteuid() != 0) {
        ASSERT_EQ(chmod("log.txt", 0444), 0);
        EXPECT_EQ(records.Append("log.txt", "5\r\n"), EACCES);
        ASSERT_EQ(chmod("log.txt", 0644), 0);
    }
    EXPECT_EQ(records.Append("log.txt", "6\r\n"), 0);
    EXPECT_EQ(ReadFile("log.txt"), "4\r\n6\r\n");
    // A folder or a FIFO in its place never blocks and is refused.
    std::filesystem::create_directory("folder");
    EXPECT_EQ(records.Append("folder", "7\r\n"), EISDIR);
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    EXPECT_EQ(records.Append("pipe", "7\r\n"), ENXIO);
}

TEST(WholeFile, IdentityTellsAChangedFileFromTheSameOne)
{
    TempFolder folder;
    folder.Write("a.txt", "one");
    const std::optional<FileIdentity> first = IdentityAt("a.txt");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(IdentityAt("a.txt"), first);
    EXPECT_EQ(IdentityAt("missing.txt"), std::nullopt);
    // Same size, the time set back to the very same nanosecond: only the
    // inode tells a replaced file.
    folder.Write("b.txt", "two");
    const timespec times[2] = { { first->Seconds, first->Nanoseconds }, { first->Seconds, first->Nanoseconds } };
    ASSERT_EQ(utimensat(AT_FDCWD, "b.txt", times, 0), 0);
    std::filesystem::rename("b.txt", "a.txt");
    EXPECT_NE(IdentityAt("a.txt"), first);
    // Rewritten in place with one more byte.
    const std::optional<FileIdentity> second = IdentityAt("a.txt");
    folder.Write("a.txt", "three");
    EXPECT_NE(IdentityAt("a.txt"), second);
}

} // namespace
} // namespace dorvel::test
