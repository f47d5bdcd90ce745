// Helpers for the test programs, on Linux and on the Windows target (under Wine).
#ifndef VANTREL_TESTS_SUPPORT_TEST_SUPPORT_H
#define VANTREL_TESTS_SUPPORT_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace vantrel {
namespace testing {

// Makes the given registry export text the registry that the code under test sees, for the life of
// the object, and puts back what was there before.
//   Linux: writes the text to a fresh temporary file and points QUORVANE_REGISTRY at it.
//   Windows: deletes HKLM\Software\Quorvane and imports the text with the registry calls.
// Only one may live at a time in a process; a test program that uses it takes LOCKS registry.
class TestRegistry {
public:
    explicit TestRegistry(const std::string& regText);
    ~TestRegistry();
    // Replaces the registry's content again (a change that code under test sees at its next open).
    void Replace(const std::string& regText);
    // Linux: the file's path. Windows: empty.
    const std::string& filePath() const { return m_filePath; }

    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;

private:
    std::string m_filePath;
    std::string m_savedEnv;  // Linux: QUORVANE_REGISTRY before; Windows: the saved key as text
    bool m_hadEnv = false;
};

// A fresh, empty directory, removed with everything in it when the object dies.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const;  // path() + separator + name

    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

private:
    std::string m_path;
};

struct ProcessResult {
    int exitCode = -1;  // -1 when the program could not be started or did not end normally
    std::string out;
    std::string err;
};

char PathSeparator();
std::string JoinPath(const std::string& directory, const std::string& name);
std::string ExecutablePath();       // the running test program
std::string ExecutableDirectory();  // its directory, without a trailing separator
// A module built beside the test program: "vantrel_adblock" gives bin/libvantrel_adblock.so on Linux
// and bin/vantrel_adblock.dll on Windows; a name with a suffix ("kvSet.dll") is taken as it is.
std::string BuiltModulePath(const std::string& name);
// A program built beside the test program ("vantrel" gives bin/vantrel or bin/vantrel.exe).
std::string BuiltProgramPath(const std::string& name);

bool ReadWholeFile(const std::string& path, std::string* content);
std::string ReadWholeFile(const std::string& path);  // empty when unreadable
bool WriteWholeFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// Runs program with args (not including argv[0]) and waits for it, capturing its output. env holds
// "NAME=value" entries set for the child on top of this process's environment ("NAME=" clears).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});
// The running test program again, e.g. with --gtest_filter to run one case in a fresh process.
ProcessResult RunSelf(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

}  // namespace testing
}  // namespace vantrel

#endif
