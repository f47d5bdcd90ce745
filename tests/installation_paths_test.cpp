// The registry key wrapper, the path splitter and the directory queries, with the traces each
// failure writes once the trace level is raised.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/debug_log.h"
#include "installation_fixture.h"
#include "platform/os.h"
#include "platform/registry.h"
#include "platform/split_path.h"
#include "platform/tessmar_info.h"
#include "test_support.h"

namespace vantrel {
namespace {

using testing::RegistryHeader;
using testing::RegistrySection;
using testing::RegQuoted;
using testing::TestRegistry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Export text spells out the root key. The Open() calls below pass the root as a handle and only
// the part from Software on as text.
const std::string INSTALLED_APPS = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps";
const std::string OPEN_TRACE = "CTessmarInfo::GetInstalledAppsDir() : reg.Open() == FALSE\n";
const std::string GETSTRING_TRACE = "CTessmarInfo::GetInstalledAppsDir() : reg.GetString() == FALSE\n";
// The number at the end is the Windows error code for a key that was not found.
const std::string REGOPEN_TRACE =
    "CRegistry::Open() : RegOpenKeyEx() != ERROR_SUCCESS, Software\\Quorvane\\InstalledApps, 0x00000002\n";

#if defined(_WIN32)
const std::string TESSMAR_DIR = "C:\\Quorvane\\Tessmar";
const std::string ROOT_DIR = "C:\\";
#else
const std::string TESSMAR_DIR = "/opt/quorvane/tessmar";
const std::string ROOT_DIR = "/";
#endif

// Links a trace collector into the global trace chain for each case, so that a test can compare
// the exact texts, and their order, with what it expects.
class InstallationPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_traces.m_nLevel = TRACE_DEFAULT_LEVEL;
        g_debugTrace.m_pNext = &m_traces;
    }
    // g_debugTrace outlives the fixture, so leaving the link in place would let later traces reach
    // a destroyed collector.
    void TearDown() override { g_debugTrace.m_pNext = nullptr; }

    static std::string Apps(const std::vector<std::pair<std::string, std::string>>& values) {
        return RegistryHeader() + RegistrySection(INSTALLED_APPS, values);
    }

    CTraceCollector m_traces;
};

TEST_F(InstallationPathsTest, RegistryOpenWithoutCreateFailsOnMissingKeyAndTraces) {
    TestRegistry reg(RegistryHeader());
    CRegistry key;
    EXPECT_FALSE(key.Open(os::HkeyLocalMachine(), "Software\\Quorvane\\InstalledApps", os::KEY_READ_ACCESS, false));
    EXPECT_EQ(key.m_hKey, nullptr);
    EXPECT_EQ(key.m_lLastResult, os::ERR_FILE_NOT_FOUND);
    EXPECT_THAT(m_traces.texts, ElementsAre(REGOPEN_TRACE));
}

TEST_F(InstallationPathsTest, RegistryOpenWithCreateMakesTheKey) {
    TestRegistry reg(RegistryHeader());
    {
        CRegistry key;
        ASSERT_TRUE(key.Open(os::HkeyLocalMachine(), "Software\\Quorvane\\Created", os::KEY_ALL_ACCESS_MASK, true));
        EXPECT_NE(key.m_hKey, nullptr);
        key.Close();
        EXPECT_EQ(key.m_hKey, nullptr);
        EXPECT_EQ(key.m_lLastResult, os::ERR_SUCCESS);
    }
    // A second wrapper opens the key without the create flag, which shows that the key is in the
    // registry itself and did not depend on the first handle.
    CRegistry again;
    EXPECT_TRUE(again.Open(os::HkeyLocalMachine(), "Software\\Quorvane\\Created", os::KEY_READ_ACCESS, false));
    // A key that had to be created is no failure: nothing is traced.
    EXPECT_THAT(m_traces.texts, IsEmpty());
}

TEST_F(InstallationPathsTest, RegistryGetStringAlwaysLeavesATerminatedText) {
    // One value of each sort: a normal string, a number, and raw string bytes for "ABC" with no
    // terminating zero.
    TestRegistry reg(Apps({{"Text", "\"abc\""},
                           {"Number", "dword:00000007"},
                           {"Unterminated", "hex(1):41,42,43"}}));
    CRegistry key;
    ASSERT_TRUE(key.Open(os::HkeyLocalMachine(), "Software\\Quorvane\\InstalledApps", os::KEY_READ_ACCESS, false));

    char buffer[16];
    // The capacity goes in as the bytes available and comes back as the bytes needed, terminator
    // included: 4 for "abc".
    uint32_t capacity = sizeof buffer;
    ASSERT_TRUE(key.GetString("Text", buffer, &capacity));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(capacity, 4u);

    // The fill makes a stray write visible: with a capacity of 3, buffer[3] is the first byte that
    // must stay untouched.
    std::memset(buffer, 'x', sizeof buffer);
    capacity = 3;  // one short of the terminator
    EXPECT_FALSE(key.GetString("Text", buffer, &capacity));
    EXPECT_EQ(capacity, 4u);
    EXPECT_EQ(buffer[3], 'x') << "wrote past the capacity";

    // The failed call left 4 behind, so the full size has to be restored before each further call.
    capacity = sizeof buffer;
    EXPECT_FALSE(key.GetString("Number", buffer, &capacity));
    EXPECT_EQ(key.m_lLastResult, ERR_UNSUPPORTED_TYPE);

    capacity = sizeof buffer;
    EXPECT_FALSE(key.GetString("Missing", buffer, &capacity));
    EXPECT_EQ(key.m_lLastResult, os::ERR_FILE_NOT_FOUND);

    // Stored without a terminator: it needs one byte more than it holds.
    std::memset(buffer, 'x', sizeof buffer);
    // The three stored bytes would fit exactly, leaving no place for a zero. The call must fail
    // and still leave a terminator within those three bytes.
    capacity = 3;
    EXPECT_FALSE(key.GetString("Unterminated", buffer, &capacity));
    EXPECT_NE(std::memchr(buffer, '\0', 3), nullptr) << "left an unterminated text";
    capacity = sizeof buffer;
    ASSERT_TRUE(key.GetString("Unterminated", buffer, &capacity));
    EXPECT_STREQ(buffer, "ABC");
    // Three stored bytes plus the terminator that GetString adds.
    EXPECT_EQ(capacity, 4u);
}

TEST_F(InstallationPathsTest, SplitPathBoundsTheFullPath) {
    CSplitPath split;
    // With its terminator this takes 260 characters, the most that m_szFullPath holds; one more
    // character is refused below.
    std::string longest(259, 'a');
    // Accepted, then refused only because it does not exist.
    EXPECT_FALSE(split.SplitPath(longest.c_str()));
    // The text is kept although the call failed, which tells this failure apart from a refusal for
    // length.
    EXPECT_EQ(std::string(split.m_szFullPath), longest);
    EXPECT_THAT(m_traces.texts, ElementsAre("CSplitPath::SplitPath() : GetShortPathName() == 0\n"));

    m_traces.texts.clear();
    std::string tooLong(260, 'a');
    EXPECT_FALSE(split.SplitPath(tooLong.c_str()));
    // The same object still held the 259 characters of the first call, so a refusal must clear the
    // old parts as well.
    EXPECT_STREQ(split.m_szFullPath, "");
    EXPECT_STREQ(split.m_szFileName, "");
    EXPECT_THAT(m_traces.texts,
                ElementsAre("CSplitPath::SplitPath() : lstrlen(szFullPath) > KVDIMOF(m_szFullPath) - 1\n"));
}

TEST_F(InstallationPathsTest, SplitPathWithoutAPathSplitsTheExecutable) {
    // The cast gives both list entries one type; a bare nullptr beside "" would not let the loop
    // deduce it.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        CSplitPath split(path);
        EXPECT_EQ(std::string(split.m_szFullPath), testing::ExecutablePath());
        std::string directory = split.m_szDirectory;
        ASSERT_FALSE(directory.empty());
        EXPECT_EQ(directory.back(), os::PATH_SEPARATOR);
        // The directory keeps its trailing separator and the extension its dot, so the parts join
        // back into the full path with nothing added.
        EXPECT_EQ(directory + split.m_szFileName + split.m_szExtension, testing::ExecutablePath());
        std::string shortDirectory = split.GetShortDirectory();
        ASSERT_FALSE(shortDirectory.empty());
        EXPECT_EQ(shortDirectory.back(), os::PATH_SEPARATOR);
    }
    EXPECT_THAT(m_traces.texts, IsEmpty());
}

TEST_F(InstallationPathsTest, SplitPathOfAnExistingFileGivesEveryPart) {
    testing::TempDirectory dir;
    std::string sub = testing::JoinPath(dir.path(), "level2");
    ASSERT_TRUE(std::filesystem::create_directory(sub));
    std::string file = testing::JoinPath(sub, "name.ext");
    ASSERT_TRUE(testing::WriteWholeFile(file, "x"));

    CSplitPath split;
    ASSERT_TRUE(split.SplitPath(file.c_str()));
#if defined(_WIN32)
    std::string drive = file.substr(0, 2);
    EXPECT_EQ(drive[1], ':');
#else
    std::string drive;
#endif
    EXPECT_EQ(std::string(split.m_szDrive), drive);
    // What remains between the drive and the file name, separators included:
    // /tmp/x/level2/name.ext gives /tmp/x/level2/.
    std::string dirPart = file.substr(drive.size(), file.size() - drive.size() - std::strlen("name.ext"));
    EXPECT_EQ(std::string(split.m_szDir), dirPart);
    EXPECT_EQ(split.m_szDir[0], os::PATH_SEPARATOR);
    EXPECT_STREQ(split.m_szFileName, "name");
    EXPECT_STREQ(split.m_szExtension, ".ext");
    EXPECT_EQ(std::string(split.m_szDirectory), drive + dirPart);
    // Short names depend on the file system, so the test asks only that they are present.
    EXPECT_STRNE(split.m_szShortFullPath, "");
    EXPECT_STRNE(split.m_szShortDirectory, "");

    m_traces.texts.clear();
    std::string missing = testing::JoinPath(sub, "missing.ext");
    // The parts are split even when the file does not exist; only the short path needs a real
    // file. It must come back empty here and not keep the value from the successful call before.
    EXPECT_FALSE(split.SplitPath(missing.c_str()));
    EXPECT_STREQ(split.m_szFileName, "missing");
    EXPECT_EQ(std::string(split.m_szDirectory), drive + dirPart);
    EXPECT_STREQ(split.m_szShortFullPath, "");
    EXPECT_THAT(m_traces.texts, ElementsAre("CSplitPath::SplitPath() : GetShortPathName() == 0\n"));
}

TEST_F(InstallationPathsTest, FamilyDirectoryLosesOneTrailingSeparator) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    const std::string sep(1, os::PATH_SEPARATOR);
    // A root directory keeps its separator: without it "/" would become empty, and "C:\" would
    // become "C:", which means the current directory on that drive.
    for (const Case& c : {Case{TESSMAR_DIR + sep, TESSMAR_DIR}, Case{TESSMAR_DIR, TESSMAR_DIR},
                          Case{ROOT_DIR, ROOT_DIR}}) {
        TestRegistry reg(Apps({{"Tessmar", RegQuoted(c.stored)}}));
        char buffer[261] = {};
        uint32_t capacity = sizeof buffer;
        ASSERT_TRUE(GetTessmarInfo(INFO_TESSMAR_DIR, buffer, &capacity)) << c.stored;
        EXPECT_EQ(std::string(buffer), c.expected);
        // The capacity reports the size of the stored text, not of the shortened one. For
        // "/opt/quorvane/tessmar/" it is 23, although the buffer then holds 21 characters and a
        // terminator.
        EXPECT_EQ(capacity, c.stored.size() + 1);
    }
    EXPECT_THAT(m_traces.texts, IsEmpty());
}

TEST_F(InstallationPathsTest, ProductDirectoriesFailWithTheirTraces) {
    char buffer[261];
    uint32_t capacity = sizeof buffer;
    {
        TestRegistry reg(RegistryHeader());
        EXPECT_FALSE(GetTessmarInfo(INFO_TESSMAR_DIR, buffer, &capacity));
        EXPECT_FALSE(GetTessmarInfo(INFO_ZEV_DIR, buffer, &capacity));
        // Each failed query leaves two traces, the registry wrapper's first and then its caller's.
        EXPECT_THAT(m_traces.texts, ElementsAre(REGOPEN_TRACE, OPEN_TRACE, REGOPEN_TRACE, OPEN_TRACE));
        m_traces.texts.clear();
        EXPECT_FALSE(GetTessmarInfo(INFO_WARDLINE_DIR, buffer, &capacity));
        // One query leaves two pairs of traces because the Wardline directory is looked up under
        // two value names.
        EXPECT_THAT(m_traces.texts, ElementsAre(REGOPEN_TRACE, OPEN_TRACE, REGOPEN_TRACE, OPEN_TRACE));
    }
    m_traces.texts.clear();
    // Now the key exists and only the value is missing, so the open succeeds and the sole trace is
    // that of GetString.
    TestRegistry reg(Apps({{"Other", "\"x\""}}));
    EXPECT_FALSE(GetTessmarInfo(INFO_TESSMAR_DIR, buffer, &capacity));
    EXPECT_THAT(m_traces.texts, ElementsAre(GETSTRING_TRACE));
}

TEST_F(InstallationPathsTest, WardlineDirectoryPrefersTheLongName) {
    char buffer[261];
    uint32_t capacity = sizeof buffer;
    {
        // With only the short name stored, the query has to fall back to it. The suffixes W, OW
        // and Z show which value an answer came from.
        TestRegistry reg(Apps({{"Wardline", RegQuoted(TESSMAR_DIR + "W")}}));
        ASSERT_TRUE(GetTessmarInfo(INFO_WARDLINE_DIR, buffer, &capacity));
        EXPECT_EQ(std::string(buffer), TESSMAR_DIR + "W");
    }
    capacity = sizeof buffer;
    // The short name is written first, so the long name does not win merely by its place in the
    // text.
    TestRegistry reg(Apps({{"Wardline", RegQuoted(TESSMAR_DIR + "W")},
                           {"Orlane Wardline", RegQuoted(TESSMAR_DIR + "OW")},
                           {"ZEV", RegQuoted(TESSMAR_DIR + "Z")}}));
    ASSERT_TRUE(GetTessmarInfo(INFO_WARDLINE_DIR, buffer, &capacity));
    EXPECT_EQ(std::string(buffer), TESSMAR_DIR + "OW");
    capacity = sizeof buffer;
    ASSERT_TRUE(GetTessmarInfo(INFO_ZEV_DIR, buffer, &capacity));
    EXPECT_EQ(std::string(buffer), TESSMAR_DIR + "Z");
}

TEST_F(InstallationPathsTest, WardlineSecondAttemptStaysWithinTheBuffer) {
    // The long name does not fit, which leaves the size it needed behind; the short one does fit.
    struct {
        char buffer[8];
        // Lies directly behind the buffer, since char arrays need no padding. Writing all 101
        // bytes of the long value would spill 93 bytes, which still land in here.
        char guard[128];
    } area;
    std::memset(&area, '#', sizeof area);
    uint32_t capacity = sizeof area.buffer;
    {
        TestRegistry reg(Apps({{"Orlane Wardline", RegQuoted(std::string(100, 'o'))}, {"Wardline", "\"w\""}}));
        ASSERT_TRUE(GetTessmarInfo(INFO_WARDLINE_DIR, area.buffer, &capacity));
        EXPECT_STREQ(area.buffer, "w");
        EXPECT_EQ(std::string(area.guard, sizeof area.guard), std::string(sizeof area.guard, '#'));
    }
    // Neither name fits in 8 bytes. If the second attempt took the 101 left by the first as its
    // capacity, the 51 bytes of the short value would be written and 43 of them would reach the
    // guard.
    TestRegistry longOnly(Apps({{"Orlane Wardline", RegQuoted(std::string(100, 'o'))},
                                {"Wardline", RegQuoted(std::string(50, 'w'))}}));
    capacity = sizeof area.buffer;
    EXPECT_FALSE(GetTessmarInfo(INFO_WARDLINE_DIR, area.buffer, &capacity));
    EXPECT_EQ(std::string(area.guard, sizeof area.guard), std::string(sizeof area.guard, '#'));
}

TEST_F(InstallationPathsTest, SystemDirectoriesMustFitTheCapacity) {
    TestRegistry reg(RegistryHeader());
    for (uint32_t kind : {INFO_WINDOWS_DIR, INFO_SYSTEM_DIR}) {
        char buffer[261] = {};
        uint32_t capacity = sizeof buffer;
        ASSERT_TRUE(GetTessmarInfo(kind, buffer, &capacity)) << kind;
        // Unlike the directories read from the registry, these leave the capacity as it was, on
        // success and on failure alike.
        EXPECT_EQ(capacity, sizeof buffer);
        const uint32_t length = static_cast<uint32_t>(std::strlen(buffer));
        ASSERT_GT(length, 0u);
        char small[261];
        capacity = length;  // no room for the terminator
        EXPECT_FALSE(GetTessmarInfo(kind, small, &capacity)) << kind;
        EXPECT_EQ(capacity, length);
    }
}

TEST_F(InstallationPathsTest, ProcessDirectoryIsCopiedOnlyWhenItFits) {
    TestRegistry reg(RegistryHeader());
    CSplitPath self;
    // Taken from a splitter that was given no path, so the test does not depend on where its
    // program lies.
    const std::string expected = self.GetShortDirectory();
    ASSERT_FALSE(expected.empty());

    char buffer[260];
    uint32_t capacity = sizeof buffer;
    ASSERT_TRUE(GetTessmarInfo(INFO_PROCESS_DIR, buffer, &capacity));
    EXPECT_EQ(std::string(buffer), expected);

    std::memset(buffer, '#', sizeof buffer);
    // One byte short, as size() leaves out the terminator.
    capacity = static_cast<uint32_t>(expected.size());
    EXPECT_FALSE(GetTessmarInfo(INFO_PROCESS_DIR, buffer, &capacity));
    // The first byte is enough to show that no cut-off copy was made.
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(InstallationPathsTest, UnknownKindLeavesTheBuffer) {
    // The registry could answer a query for the family directory, so an unknown kind that was
    // taken for that one would not go unnoticed.
    TestRegistry reg(Apps({{"Tessmar", RegQuoted(TESSMAR_DIR)}}));
    for (uint32_t kind : {6u, 7u, 0xFFFFFFFFu}) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        uint32_t capacity = sizeof buffer;
        EXPECT_FALSE(GetTessmarInfo(kind, buffer, &capacity));
        // Compared by length because the filled buffer has no terminator.
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
        EXPECT_EQ(capacity, sizeof buffer);
    }
}

}  // namespace
}  // namespace vantrel
