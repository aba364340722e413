// Library copies: every version of a file is its own copy, and versions keep
// no descriptor open, so a descriptor limit does not bound how often an
// extension may be replaced.
#include "FileSystem.h"
#include "Library.h"
#include "Loopback.h"
#include "Resources.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>

namespace dorvel {
namespace {

TEST(LibraryCopies, ManyVersionsLoadAsNewCopiesWithoutKeepingDescriptors)
{
    test::TempFolder folder;
    const std::string builtLibrary = test::ReadFile(std::string(DORVEL_EXTENSIONS_DIR) + "/counter.dll");
    ASSERT_FALSE(builtLibrary.empty());
    const std::string path = CurrentFolder() + "/counter.dll";

    // A soft limit only a little above what is open now: a copy that kept
    // its descriptor would run out long before the last version.
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    const uint64_t before = DescriptorsInUse();
    const rlimit low { std::min<rlim_t>(before + 32, own.rlim_max), own.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    TLibraryCopies copies("HttpExtensionProc");
    std::set<void*> handles;
    std::set<void*> entries;
    constexpr int kVersions = 150;
    for (int version = 0; version < kVersions; ++version) {
        // Each version one byte longer: a new identity, as a rewrite gives.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << builtLibrary << std::string(version + 1, '\0');
        const TLibraryLoad load = copies.Load(path);
        const TLibraryCopy* copy = load.Copy;
        ASSERT_NE(copy, nullptr) << "version " << version << ": " << load.Error << " " << load.LoaderText;
        // The loader gave a library of its own, never an older copy again.
        EXPECT_TRUE(handles.insert(copy->Handle).second) << "version " << version;
        EXPECT_TRUE(entries.insert(copy->Entry).second) << "version " << version;
        // The same version again is the same copy.
        EXPECT_EQ(copies.Load(path).Copy, copy);
    }
    EXPECT_LE(DescriptorsInUse(), before + 2);
    setrlimit(RLIMIT_NOFILE, &own);
}

} // namespace
} // namespace dorvel
