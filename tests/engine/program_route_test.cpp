// The .exe route: started hidden by full path, no arguments, nothing sent.
#include "worker_harness.h"

#include "FileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dorvel::test {
namespace {

using ProgramRouteTest = WorkerTest;

TEST_F(ProgramRouteTest, StartsTheProgramOfTheWorkingFolderAndSendsNothing)
{
    const std::string marker = CurrentFolder() + "/tool.ran";
    WriteMarkerScript(CurrentFolder() + "/tool.exe", marker);

    EXPECT_EQ(Serve(GetRequest("tool.exe?x=1")), "");

    const auto ran = WaitForFile(marker, 5000);
    ASSERT_TRUE(ran) << "tool.exe was not started";
    // The query does not reach the program: it gets no arguments.
    EXPECT_EQ(*ran, "args=0\n");
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Message, "tool.exe");
    EXPECT_EQ(console_.Records[0].Data, "x=1");
    EXPECT_EQ(console_.Records[0].Error, "");
    EXPECT_TRUE(console_.ErrorStatus.empty());
}

TEST_F(ProgramRouteTest, AStartedProgramRunsUnderTheNormalPolicyNotTheWorkersBatchOne)
{
    // The worker that starts it runs as batch work (SCHED_BATCH, 3); the
    // program writes its own policy, field 41 of its stat line (0: normal).
    const std::string marker = CurrentFolder() + "/policy.ran";
    const std::string program = CurrentFolder() + "/policy.exe";
    {
        std::ofstream script(program, std::ios::binary);
        script << "#!/bin/sh\nset -- $(cat /proc/$$/stat)\necho \"policy=${41}\" > '" << marker << ".part' && mv '"
               << marker << ".part' '" << marker << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    EXPECT_EQ(Serve(GetRequest("policy.exe")), "");

    const auto ran = WaitForFile(marker, 5000);
    ASSERT_TRUE(ran) << "policy.exe was not started";
    EXPECT_EQ(*ran, "policy=0\n");
}

TEST_F(ProgramRouteTest, NeverStartsAProgramFoundAlongTheSearchPath)
{
    // tool.exe lies only in a folder on PATH, not in the working folder.
    const std::string bin = CurrentFolder() + "/bin";
    const std::string marker = CurrentFolder() + "/path-tool.ran";
    WriteMarkerScript(bin + "/tool.exe", marker);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    const std::string reply = Serve(GetRequest("tool.exe"));

    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(WaitForFile(marker, 300)) << "a program along PATH was started";
    // A program that cannot be started is not detected.
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Error, "");
}

TEST_F(ProgramRouteTest, MainPageProgramWithABlankInItsNameIsStartedWhole)
{
    const std::string whole = CurrentFolder() + "/whole.ran";
    const std::string part = CurrentFolder() + "/part.ran";
    WriteMarkerScript(CurrentFolder() + "/my tool.exe", whole);
    // What a command line would start: the name up to the blank.
    WriteMarkerScript(CurrentFolder() + "/my", part);
    console_.SetMainPageFile("my tool.exe");

    EXPECT_EQ(Serve(GetRequest("")), "");

    EXPECT_TRUE(WaitForFile(whole, 5000)) << "\"my tool.exe\" was not started";
    EXPECT_FALSE(WaitForFile(part, 200)) << "\"my\" was started";
    ASSERT_EQ(console_.Records.size(), 1u);
    EXPECT_EQ(console_.Records[0].Message, "");
    EXPECT_EQ(console_.Records[0].Error, "");
}

} // namespace
} // namespace dorvel::test
