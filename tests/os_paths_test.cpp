// Paths, files, text formatting and identity calls of the platform layer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "platform/split_path.h"
#include "test_support.h"

using namespace vantrel;
namespace support = vantrel::testing;

namespace {

#if defined(_WIN32)
// A string literal, so that it joins its neighbours at compile time: SEP "opt" SEP "tessmar" is
// one path constant on both platforms.
#define SEP "\\"
#else
#define SEP "/"
#endif

// A path and the parts expected from it. The punctuation stays with the parts, the colon in drive,
// the separators in dir and the dot in ext, so that joining the four gives the path again.
struct SplitCase {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
};

// The extension starts at the last dot of the file name: "file.tar.gz" gives "file.tar" and ".gz",
// and ".hidden" is all extension. A dot in a directory does not count.
TEST(OsPaths, SplitPathSplitsLikeTheRuntime) {
    const SplitCase cases[] = {
#if defined(_WIN32)
        {"C:\\Program Files\\Tessmar\\kvSet.dll", "C:", "\\Program Files\\Tessmar\\", "kvSet", ".dll"},
        {"C:kvSet.dll", "C:", "", "kvSet", ".dll"},
        {"D:\\dir.d\\file", "D:", "\\dir.d\\", "file", ""},
        {"C:/mixed\\sep/a.b", "C:", "/mixed\\sep/", "a", ".b"},
#else
        // No drives, and a backslash is part of a name.
        {"C:kvSet.dll", "", "", "C:kvSet", ".dll"},
        {"/opt/a\\b.c", "", "/opt/", "a\\b", ".c"},
#endif
        {SEP "opt" SEP "tessmar" SEP "kvSet.dll", "", SEP "opt" SEP "tessmar" SEP, "kvSet", ".dll"},
        {SEP "a.b" SEP "file", "", SEP "a.b" SEP, "file", ""},
        {"file.tar.gz", "", "", "file.tar", ".gz"},
        {SEP "dir" SEP, "", SEP "dir" SEP, "", ""},
        {".hidden", "", "", "", ".hidden"},
        {"", "", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        char drive[3], dir[256], name[256], ext[256];
        // The fill makes an untouched buffer show: a path without a drive must still have an empty
        // string stored here.
        std::memset(drive, 'x', sizeof drive);
        SplitPathParts(c.path, drive, dir, name, ext);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    SplitPathParts(SEP "only" SEP "dir.txt", nullptr, nullptr, nullptr, nullptr);  // every output optional
}

TEST(OsPaths, SplitPathCutsALongDirectoryToItsBuffer) {
    // 259 characters, the longest path callers accept, with a directory part of 257.
    std::string path = SEP + std::string(255, 'd') + SEP + "f.e";
    // A separator, 255 letters, a separator and "f.e" make 260 characters; dropping the last
    // leaves 259, ending in "f.".
    ASSERT_EQ(path.size(), 260u);
    path.pop_back();
    // The guard lies directly behind dir, so a terminator or character written past the 256 bytes
    // would change one of its letters.
    struct {
        char dir[256];
        char guard[8];
    } out;
    std::memset(out.guard, 'G', sizeof out.guard);
    char name[256], ext[256];
    SplitPathParts(path.c_str(), nullptr, out.dir, name, ext);
    // The directory part has 257 characters and the buffer room for 255 and the terminator, so the
    // last two are lost. The name and extension must come out whole all the same.
    EXPECT_EQ(std::strlen(out.dir), 255u);
    EXPECT_EQ(std::string(out.guard, sizeof out.guard), std::string(8, 'G'));
    EXPECT_STREQ(name, "f");
    EXPECT_STREQ(ext, ".");
}

TEST(OsPaths, AddAndRemoveTheSeparator) {
    char path[300];
    std::strcpy(path, SEP "opt" SEP "tessmar");
    // The answer points at the terminator of the extended path, so a caller can append there. The
    // second call finds the separator, adds nothing and answers the same place.
    char* end = os::PathAddBackslash(path);
    EXPECT_STREQ(path, SEP "opt" SEP "tessmar" SEP);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(os::PathAddBackslash(path), end);  // already there
    EXPECT_STREQ(path, SEP "opt" SEP "tessmar" SEP);

    // The answer tells whether a separator was taken off: true the first time, false once none is
    // left.
    EXPECT_TRUE(os::PathRemoveBackslash(path));
    EXPECT_STREQ(path, SEP "opt" SEP "tessmar");
    EXPECT_FALSE(os::PathRemoveBackslash(path));
    EXPECT_STREQ(path, SEP "opt" SEP "tessmar");

#if defined(_WIN32)
    std::strcpy(path, "C:\\");
#else
    std::strcpy(path, "/");
#endif
    const std::string root = path;
    os::PathRemoveBackslash(path);  // a root keeps its separator
    EXPECT_EQ(path, root);

    // A path that fills a MAX_PATH buffer is not grown past it.
    std::string full(os::MAX_PATH_LENGTH - 1, 'p');
    std::strcpy(path, full.c_str());
    // The call is given no buffer size, so it must hold to MAX_PATH_LENGTH by itself. One more
    // separator would push the terminator past that limit; it answers null and leaves the text as
    // it was.
    EXPECT_EQ(os::PathAddBackslash(path), nullptr);
    EXPECT_EQ(std::string(path), full);
}

TEST(OsPaths, ModuleFileNameAndShortPath) {
    char exe[os::MAX_PATH_LENGTH];
    uint32_t length = os::GetModuleFileName(exe, sizeof exe);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length, std::strlen(exe));
    EXPECT_NE(os::GetFileAttributes(exe), os::INVALID_ATTRIBUTES);
    // Compares the start of the file name, not the whole of it, so that an ending such as ".exe"
    // does no harm.
    EXPECT_EQ(std::string(exe).substr(std::string(exe).find_last_of(SEP) + 1).find("os_paths_test"), 0u);

    char tiny[4];
    uint32_t cut = os::GetModuleFileName(tiny, sizeof tiny);
    // Three characters and the terminator fill the four bytes. A length equal to the capacity is
    // how a caller recognises a cut path.
    EXPECT_EQ(cut, sizeof tiny);  // as Win32: the capacity when the path is cut
    EXPECT_EQ(tiny[3], '\0');

    char shortPath[os::MAX_PATH_LENGTH];
    uint32_t shortLength = os::GetShortPathName(exe, shortPath, sizeof shortPath);
    ASSERT_GT(shortLength, 0u);
    // A value of the capacity or more would be the size needed, not a length, and would mean that
    // nothing usable was stored.
    ASSERT_LT(shortLength, sizeof shortPath);
    EXPECT_NE(os::GetFileAttributes(shortPath), os::INVALID_ATTRIBUTES);
#if !defined(_WIN32)
    EXPECT_STREQ(shortPath, exe);
#endif
    // A success counts without the terminator, a buffer that is too small is answered with it,
    // hence the one more.
    EXPECT_EQ(os::GetShortPathName(exe, tiny, sizeof tiny), shortLength + 1);  // the size needed

    const std::string missing = support::ExecutableDirectory() + SEP "no-such-file.dll";
    EXPECT_EQ(os::GetShortPathName(missing.c_str(), shortPath, sizeof shortPath), 0u);
    EXPECT_EQ(os::GetFileAttributes(missing.c_str()), os::INVALID_ATTRIBUTES);
}

TEST(OsPaths, FileAttributesTellADirectory) {
    const std::string dir = support::ExecutableDirectory();
    uint32_t attributes = os::GetFileAttributes(dir.c_str());
    // Must come before the bit test: in Win32 the invalid value has all bits set, so it would pass
    // for a directory.
    ASSERT_NE(attributes, os::INVALID_ATTRIBUTES);
    EXPECT_NE(attributes & os::FILE_ATTRIBUTE_DIRECTORY_BIT, 0u);
    EXPECT_EQ(os::GetFileAttributes(nullptr), os::INVALID_ATTRIBUTES);
}

// The real directories differ between machines, so Windows is checked for existence alone.
// Elsewhere two environment variables decide; they belong to the whole process, so the test clears
// them at its start and end.
TEST(OsPaths, WindowsAndSystemDirectories) {
    char buffer[os::MAX_PATH_LENGTH];
#if defined(_WIN32)
    uint32_t length = os::GetWindowsDirectory(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_NE(os::GetFileAttributes(buffer), os::INVALID_ATTRIBUTES);
    length = os::GetSystemDirectory(buffer, sizeof buffer);
    ASSERT_GT(length, 0u);
    EXPECT_NE(os::GetFileAttributes(buffer), os::INVALID_ATTRIBUTES);
#else
    ::unsetenv("VANTREL_WINDOWS_DIR");
    ::unsetenv("VANTREL_SYSTEM_DIR");
    // Without the variables the defaults are "/" and "/usr/lib"; the lengths 1 and 8 leave out the
    // terminator.
    EXPECT_EQ(os::GetWindowsDirectory(buffer, sizeof buffer), 1u);
    EXPECT_STREQ(buffer, "/");
    EXPECT_EQ(os::GetSystemDirectory(buffer, sizeof buffer), 8u);
    EXPECT_STREQ(buffer, "/usr/lib");
    ::setenv("VANTREL_WINDOWS_DIR", "/srv/windows", 1);
    ::setenv("VANTREL_SYSTEM_DIR", "/srv/windows/system32", 1);
    EXPECT_EQ(os::GetWindowsDirectory(buffer, sizeof buffer), 12u);
    EXPECT_STREQ(buffer, "/srv/windows");
    EXPECT_EQ(os::GetSystemDirectory(buffer, sizeof buffer), 21u);
    EXPECT_STREQ(buffer, "/srv/windows/system32");
    char small[5] = "keep";
    // "/srv/windows" has 12 characters and needs 13 bytes with its terminator, more than the 5
    // here.
    EXPECT_EQ(os::GetWindowsDirectory(small, sizeof small), 13u);  // the size needed, buffer untouched
    EXPECT_STREQ(small, "keep");
    ::unsetenv("VANTREL_WINDOWS_DIR");
    ::unsetenv("VANTREL_SYSTEM_DIR");
#endif
}

// The file is opened, written and closed twice, so the second open must create nothing anew and
// start at the end.
TEST(OsFiles, AppendKeepsWhatIsThere) {
    support::TempDirectory dir;
    const std::string path = dir.File("Vantrel.log");
    for (const char* line : {"first\r\n", "second\r\n"}) {
        os::FileHandle file = os::OpenForAppend(path.c_str());
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(os::WriteFile(file, line, static_cast<uint32_t>(std::strlen(line))));
        // An empty write succeeds and leaves no trace in the text compared below.
        EXPECT_TRUE(os::WriteFile(file, "", 0));
        os::CloseFile(file);
    }
    EXPECT_EQ(support::ReadWholeFile(path), "first\r\nsecond\r\n");
    EXPECT_NE(os::GetFileAttributes(path.c_str()) & os::FILE_ATTRIBUTE_DIRECTORY_BIT,
              os::FILE_ATTRIBUTE_DIRECTORY_BIT);

    // Opening creates a missing file but not a missing directory.
    EXPECT_EQ(os::OpenForAppend(dir.File("no-dir" SEP "x.log").c_str()), nullptr);
    EXPECT_EQ(os::OpenForAppend(""), nullptr);
    EXPECT_FALSE(os::WriteFile(nullptr, "x", 1));
    os::CloseFile(nullptr);
}

TEST(OsFiles, AFileOpenForAppendCanBeReadMeanwhile) {
    support::TempDirectory dir;
    const std::string path = dir.File("shared.log");
    os::FileHandle file = os::OpenForAppend(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(os::WriteFile(file, "line", 4));
    // Read before the file is closed: the open must share the file with readers, and the written
    // bytes must be visible without waiting for the close.
    EXPECT_EQ(support::ReadWholeFile(path), "line");
    os::CloseFile(file);
}

TEST(OsModules, LoadFailsCleanlyForMissingFiles) {
    EXPECT_EQ(os::LoadModule(nullptr), nullptr);
    EXPECT_EQ(os::LoadModule(""), nullptr);
    const std::string missing = support::ExecutableDirectory() + SEP "kvMissing.dll";
    EXPECT_EQ(os::LoadModule(missing.c_str()), nullptr);
    // A failed load answers null, so the calls that take a module must bear a null handle.
    EXPECT_EQ(os::GetSymbol(nullptr, "GetFactory"), nullptr);
    os::FreeModule(nullptr);
}

// Formats through FormatV, which is told no buffer size. The buffer is larger than the 1024 bytes
// allowed and filled with a letter, so output that runs on too far shows up in the returned text.
std::string Format(const char* format, ...) {
    char buffer[1100];
    std::memset(buffer, 'Z', sizeof buffer);
    va_list args;
    va_start(args, format);
    int length = os::FormatV(buffer, format, args);
    va_end(args);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
    return buffer;
}

TEST(OsText, FormatFollowsWsprintfAndStopsAt1024Bytes) {
    EXPECT_EQ(Format("Log started at %s on %s.", "12:34:56", "12/31/26"), "Log started at 12:34:56 on 12/31/26.");
    EXPECT_EQ(Format("%d %u 0x%08X %c", -5, 7u, 0xABCu, 'q'), "-5 7 0x00000ABC q");
    const std::string longText(3000, 'a');
    // Of the 3000 letters 1023 remain; the terminator takes the last of the 1024 bytes.
    EXPECT_EQ(Format("%s", longText.c_str()), std::string(1023, 'a'));
}

TEST(OsText, CharUpperFoldsAscii) {
    char text[] = "kvProxy\\Sites\\(Defaults) 468x60";
    // Works in place and answers its argument, so the text must be a writable array. Digits,
    // brackets and backslashes stay as they are.
    EXPECT_EQ(os::CharUpper(text), text);
    EXPECT_STREQ(text, "KVPROXY\\SITES\\(DEFAULTS) 468X60");
    EXPECT_EQ(os::CharUpper(nullptr), nullptr);
}

TEST(OsIdentity, IdsTimeAndDate) {
    EXPECT_NE(os::GetCurrentProcessId(), 0u);
    EXPECT_NE(os::GetCurrentThreadId(), 0u);
    // Eight characters and a terminator, as in "12:34:56" and "12/31/26". The call gets no sizes,
    // so both buffers must have these nine bytes.
    char time[9], date[9];
    os::GetTimeAndDate(time, date);
    ASSERT_EQ(std::strlen(time), 8u);
    ASSERT_EQ(std::strlen(date), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    EXPECT_EQ(date[2], '/');
    EXPECT_EQ(date[5], '/');
    // Any value from zero up is a success, also the one COM gives when the thread was initialised
    // before, and each success needs its CoUninitialize.
    EXPECT_EQ(os::CoInitializeMultithreaded() >= 0, true);
    os::CoUninitialize();
}

}  // namespace
