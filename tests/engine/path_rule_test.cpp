// The path rule: as a function, and through the worker for every route
// (nothing opened, started or loaded for a refused path).
#include "worker_harness.h"

#include "FileSystem.h"
#include "PathRule.h"

#include <cerrno>
#include <dlfcn.h>
#include <filesystem>

namespace dorvel::test {
namespace {

struct RuleCase {
    const char* path;
    bool refused;
};

// Only a segment of exactly two dots counts as a parent step, so "a..b.htm" and "..." pass, while
// "docs\..\a.htm" is refused although it would resolve to a.htm inside the folder. A colon refuses
// at any position, not only after a drive letter. "docs\." passes because it still names something
// below the folder, whereas "." names the folder itself.
const RuleCase kRuleCases[] = {
    { "a.htm", false },
    { "docs\\a.htm", false },
    { "docs/a.htm", false },
    { "docs\\.\\a.htm", false },
    { "docs\\\\a.htm", false },
    { "a..b.htm", false },
    { "..a.htm", false },
    { "a..\\b.htm", false },
    { "...", false },
    { ".hidden", false },
    { "docs\\...\\a.htm", false },
    { "\\a.htm", true },
    { "/a.htm", true },
    { "\\\\server\\share\\a.htm", true },
    { "C:\\x.htm", true },
    { "c:x.htm", true },
    { "a:b.htm", true },
    { "docs\\a.htm:stream", true },
    { "..", true },
    { "..\\notes.txt", true },
    { "../notes.txt", true },
    { "docs\\..\\..\\x.htm", true },
    { "docs\\..\\a.htm", true },
    { "docs/../a.htm", true },
    { "docs\\..", true },
    { ".", true },
    { ".\\", true },
    { "./", true },
    { "docs\\.", false },
    { "docs\\..\\", true },
};

TEST(PathRule, RefusesRootedDrivesParentSegmentsAndTheFolderItself)
{
    // Makes a fresh folder current, so that FullPath resolves the relative cases against a known
    // place.
    TempFolder folder;
    for (const RuleCase& c : kRuleCases)
        EXPECT_EQ(PathRefused(c.path, FullPath(c.path)), c.refused) << c.path;
}

TEST(PathRule, FullPathMustLieBelowTheFolderNotBesideIt)
{
    TempFolder folder;
    // "x.htm" gives the lexical checks nothing to refuse, so the second argument alone decides
    // here. If the folder were /tmp/a, the first case would be /tmp/a2/x.htm: it begins with the
    // same characters, so a comparison without the separator would let it through.
    const std::string here = CurrentFolder();
    // What the lexical checks cannot see: the full path decides.
    EXPECT_TRUE(PathRefused("x.htm", here + "2/x.htm"));
    EXPECT_TRUE(PathRefused("x.htm", "/elsewhere/x.htm"));
    EXPECT_TRUE(PathRefused("x.htm", here));
    EXPECT_FALSE(PathRefused("x.htm", here + "/x.htm"));
}

// The working folder is site/; beside it lie a page, a program and an
// extension that no request may reach.
class RefusedRouteTest : public WorkerTest {
protected:
    void SetUp() override
    {
        // Taken before the working folder moves to site/, because the tests later need absolute
        // paths to what lies outside it. The files written before that move land beside the site,
        // those after it inside.
        outside_ = CurrentFolder();
        Write("secret.htm", "secret");
        WriteMarkerScript(outside_ + "/tool.exe", outside_ + "/outside-tool.ran");
        // A copy of its own: no other test loads this file, so "not in the
        // process" is something to check.
        std::filesystem::copy_file(ExtensionsFolder() + "/counter.dll", outside_ + "/outside.dll");
        std::filesystem::create_directories("site/docs");
        std::filesystem::current_path("site");
        Write("docs/ok.htm", "inside");
        Write("ok.htm", "inside too");
    }

    std::string outside_;
};

// The two spellings differ: the reader turns slashes into backslashes and drops the query, so
// "docs/../../outside.dll?a=1" is recorded as "docs\..\..\outside.dll".
struct RefusedCase {
    const char* request; // path in the request line
    const char* parsed;  // the path as the reader gives it
};

// "docs/../ok.htm" leads to a page that exists inside the site, which shows that the parent
// segment itself is refused, not just its destination.
const RefusedCase kRefusedRequests[] = {
    { "../secret.htm", "..\\secret.htm" },
    { "docs/../../secret.htm", "docs\\..\\..\\secret.htm" },
    { "docs/../ok.htm", "docs\\..\\ok.htm" },
    { "C:/secret.htm", "C:\\secret.htm" },
    { "..", ".." },
    { "../tool.exe", "..\\tool.exe" },
    { "docs/../../tool.exe", "docs\\..\\..\\tool.exe" },
    { "../outside.dll", "..\\outside.dll" },
    { "docs/../../outside.dll?a=1", "docs\\..\\..\\outside.dll" },
};

TEST_F(RefusedRouteTest, RefusedPathFailsLikeAMissingFileAndTouchesNothing)
{
    for (const RefusedCase& c : kRefusedRequests) {
        SCOPED_TRACE(c.request);
        // ENOENT is expected even where the target exists, as ../secret.htm does, so the answer
        // does not tell a client what lies outside the folder.
        const std::string message = OpenFailure(c.parsed, ENOENT);
        EXPECT_EQ(Serve(GetRequest(c.request)), ErrorReply(message, true));
        ASSERT_FALSE(console_.Records.empty());
        EXPECT_EQ(console_.Records.back().Message, c.parsed);
        EXPECT_EQ(console_.Records.back().Error, message);
    }
    // Nothing loaded (RTLD_NOLOAD only finds a library already in the
    // process), nothing started.
    EXPECT_EQ(dlopen((outside_ + "/outside.dll").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    // A started program could leave its marker after the reply has gone out, so its absence counts
    // only after a wait. One check after the loop covers both requests for tool.exe.
    EXPECT_FALSE(WaitForFile(outside_ + "/outside-tool.ran", 300));
}

// These paths stay inside the site and pass the path rule, so it is the list of private files that
// must refuse them, again with the reply for a missing file.
TEST_F(RefusedRouteTest, ConsolesOwnFilesAreRefusedOnEveryRoad)
{
    Write("VOZAZAVED.TXT", "0,,Startup,,,\r\n");
    console_.SetPrivateFiles({ CurrentFolder() + "/VOZAZAVED.TXT" });
    const struct {
        const char* name;
        bool mainPage;
        const char* request;
        const char* parsed;
    } cases[] = {
        { "by its name", false, "VOZAZAVED.TXT", "VOZAZAVED.TXT" },
        { "in small letters", false, "vozazaved.txt", "vozazaved.txt" },
        { "through a dot segment", false, "./VOZAZAVED.TXT?x", ".\\VOZAZAVED.TXT" },
        { "as the main page file", true, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_.SetMainPageFile(c.mainPage ? CurrentFolder() + "/VOZAZAVED.TXT" : "");
        // For the main page the request path is empty: the failure names the configured file,
        // while the record's message stays empty like the request.
        const std::string message = OpenFailure(c.mainPage ? "VOZAZAVED.TXT" : c.parsed, ENOENT);
        EXPECT_EQ(Serve(GetRequest(c.request)), ErrorReply(message, true));
        EXPECT_EQ(console_.Records.back().Message, c.parsed);
        EXPECT_EQ(console_.Records.back().Error, message);
    }
    console_.SetPrivateFiles({});
    // The same file is served once the list is empty, which proves that the list caused the
    // refusals above.
    EXPECT_EQ(Serve(GetRequest("VOZAZAVED.TXT")), FileReply("0,,Startup,,,\r\n", ""));
}

// The counterpart of the refusals: page, program and extension all work from inside the site, so
// the refused cases cannot pass merely because a route is broken.
TEST_F(RefusedRouteTest, AllowedPathsInsideTheFolderAreServed)
{
    EXPECT_EQ(Serve(GetRequest("docs/ok.htm")), FileReply("inside", "text/html"));
    EXPECT_EQ(Serve(GetRequest("docs/./ok.htm")), FileReply("inside", "text/html"));
    WriteMarkerScript(CurrentFolder() + "/docs/tool.exe", outside_ + "/inside-tool.ran");
    // The client gets no bytes from a program request; only the marker shows that it ran.
    EXPECT_EQ(Serve(GetRequest("docs/tool.exe")), "");
    EXPECT_TRUE(WaitForFile(outside_ + "/inside-tool.ran", 5000));
    LinkExtension("docs/counter.dll", "counter.dll");
    // Only the prefix is compared, which leaves the number after it open.
    EXPECT_EQ(Serve(GetRequest("docs/counter.dll")).substr(0, 6), "count=");
    EXPECT_TRUE(console_.ErrorStatus.empty());
}

} // namespace
} // namespace dorvel::test
