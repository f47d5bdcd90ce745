// The test-support library itself: child processes, the registry fixture, temporary directories.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os.h"
#include "test_support.h"

using namespace vantrel;
namespace support = vantrel::testing;

namespace {

// Runs only inside the child that RunsItselfAndCapturesBothStreams starts (disabled otherwise, so
// that a plain run neither executes nor skips it).
TEST(SupportChild, DISABLED_WritesAndExits) {
    // The variable does two jobs: it shows that the parent test started this process, and its
    // number becomes the exit code.
    const char* mode = std::getenv("VANTREL_SUPPORT_CHILD");
    ASSERT_TRUE(mode != nullptr && *mode != '\0') << "VANTREL_SUPPORT_CHILD not set";
    std::fputs("to stdout \"quoted\" arg\n", stdout);
    std::fputs("to stderr\n", stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    // Leaves at once, so the exit code is the requested one and not the test framework's verdict.
    std::exit(std::atoi(mode));
}

// The child needs both options: the filter picks the one case, and the other flag lets a disabled
// case run.
TEST(Support, RunsItselfAndCapturesBothStreams) {
    support::ProcessResult result =
        support::RunSelf({"--gtest_filter=SupportChild.DISABLED_WritesAndExits", "--gtest_also_run_disabled_tests"},
                         {"VANTREL_SUPPORT_CHILD=7"});
    EXPECT_EQ(result.exitCode, 7);
    // The child's stdout also carries the test framework's own lines, so the text is searched for,
    // not compared whole.
    EXPECT_NE(result.out.find("to stdout \"quoted\" arg"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("to stderr"), std::string::npos) << result.err;

    support::ProcessResult missing = support::RunProcess(support::BuiltProgramPath("no-such-program"), {});
    EXPECT_EQ(missing.exitCode, -1);
}

const char kKey[] = "Software\\Quorvane";

// Opens the key anew at each call, so it sees a registry that was replaced in between. A missing
// key and a missing value give different texts, which tells the two apart in a failed comparison.
std::string ReadMarker() {
    os::RegKey key = nullptr;
    if (os::RegOpenKey(os::HkeyLocalMachine(), kKey, os::KEY_READ_ACCESS, &key) != os::ERR_SUCCESS) return "<none>";
    char text[64] = {};
    // Goes in as the buffer's capacity in bytes.
    uint32_t size = sizeof text;
    int32_t result = os::RegQueryValue(key, "Marker", nullptr, reinterpret_cast<uint8_t*>(text), &size);
    os::RegCloseKey(key);
    return result == os::ERR_SUCCESS ? std::string(text) : "<no value>";
}

// The marker is pasted in without escaping, so it must not contain quotes or backslashes.
std::string MarkerReg(const char* marker) {
    return std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\r\n"
                       "\"Marker\"=\"") +
           marker + "\"\r\n";
}

// The inner object lives wholly within the outer one, so the saved states are put back in reverse
// order. Replace must not disturb what inner saved at its start.
TEST(Support, TestRegistryPutsBackWhatWasThere) {
    support::TestRegistry outer(MarkerReg("outer"));
    EXPECT_EQ(ReadMarker(), "outer");
    {
        support::TestRegistry inner(MarkerReg("inner"));
        EXPECT_EQ(ReadMarker(), "inner");
        inner.Replace(MarkerReg("replaced"));
        EXPECT_EQ(ReadMarker(), "replaced");
    }
    EXPECT_EQ(ReadMarker(), "outer");
}

TEST(Support, TempDirectoryGoesWithItsContents) {
    std::string path;
    {
        support::TempDirectory dir;
        // Copied out, because the directory object is gone when the path is checked again.
        path = dir.path();
        ASSERT_TRUE(support::FileExists(path));
        // The "\r\n" would come back changed if either helper translated line ends.
        ASSERT_TRUE(support::WriteWholeFile(dir.File("a.txt"), "content\r\n"));
        EXPECT_EQ(support::ReadWholeFile(dir.File("a.txt")), "content\r\n");
    }
    EXPECT_FALSE(support::FileExists(path));
    EXPECT_EQ(support::ReadWholeFile(path + "/a.txt"), "");
}

TEST(Support, BuiltFilesLieBesideTheTestProgram) {
    EXPECT_TRUE(support::FileExists(support::ExecutablePath()));
    const std::string dir = support::ExecutableDirectory();
    // A name with a suffix is expected unchanged on both platforms, so this check stands outside
    // the #if.
    EXPECT_EQ(support::BuiltModulePath("kvSet.dll"), support::JoinPath(dir, "kvSet.dll"));
#if defined(_WIN32)
    EXPECT_EQ(support::BuiltModulePath("vantrel_adblock"), dir + "\\vantrel_adblock.dll");
#else
    EXPECT_EQ(support::BuiltModulePath("vantrel_adblock"), dir + "/libvantrel_adblock.so");
#endif
}

}  // namespace
