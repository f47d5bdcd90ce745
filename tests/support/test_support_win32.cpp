/*
 * Gives the test helpers their Windows form, working on the real registry, the temporary folder
 * and child processes. TestRegistry exports the test key to text, deletes it and imports the
 * test's text; its destructor deletes again and imports the saved text. RunProcess quotes the
 * arguments into one command line, merges the environment, starts the child on two pipes and
 * drains both before it waits for the exit code.
 */
#include "test_support.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/registry_text.h"

namespace vantrel {
namespace testing {

namespace {

const char* const kTestRoot = "Software\\Quorvane";
// In lower case because Import compares it with a case-folded path.
const char* const kHklmPrefix = "hkey_local_machine\\";

// Deletes a key and everything below it (RegDeleteTreeA is missing on older systems).
void DeleteTree(HKEY parent, const std::string& subkey) {
    HKEY key;
    if (RegOpenKeyExA(parent, subkey.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return;
    for (;;) {
        char name[256];
        DWORD length = sizeof name;
        // Index 0 is asked each time, because deleting a subkey moves the next one into its place.
        if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        DeleteTree(key, name);
    }
    RegCloseKey(key);
    // RegDeleteKeyA refuses a key that still has subkeys, so this has to follow the loop.
    RegDeleteKeyA(parent, subkey.c_str());
}

// Reads the key into doc under the given full path, keeping the order the registry answers.
void ExportTree(HKEY key, const std::string& fullPath, regtext::Document* doc) {
    // Called before any value is read, so that a key without values gets its place in the document
    // too.
    regtext::Node* node = doc->Ensure(fullPath);
    (void)node;
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        DWORD size = 0;
        // This first call passes no data buffer and learns the type and size. The second fetches
        // the data into a buffer of that size.
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        regtext::Value value;
        value.name.assign(name, nameLength);
        value.type = type;
        value.data.resize(size);
        DWORD got = size;
        // The first call overwrote this with the length of the name, so the capacity must be set
        // again or the second call could find the buffer too small.
        nameLength = sizeof name;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, value.data.data(), &got) != ERROR_SUCCESS)
            continue;
        value.data.resize(got);
        doc->SetValue(doc->Ensure(fullPath), value);
    }
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY child;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        ExportTree(child, fullPath + "\\" + name, doc);
        RegCloseKey(child);
    }
}

std::string SaveTestRoot() {
    HKEY key;
    // Empty text stands for "there was no such key", and the constructor derives m_hadEnv from
    // that.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestRoot, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
    regtext::Document doc;
    ExportTree(key, std::string("HKEY_LOCAL_MACHINE\\") + kTestRoot, &doc);
    RegCloseKey(key);
    return regtext::Serialize(doc);
}

// Writes every HKEY_LOCAL_MACHINE key of the text with the registry calls, as `reg import` does.
void Import(const std::string& regText) {
    regtext::Document doc;
    regtext::Parse(regText, &doc);
    for (const regtext::Node& node : doc.nodes()) {
        std::string folded = regtext::FoldCase(node.fullPath);
        // "HKEY_LOCAL_MACHINE\Software\Quorvane" passes in any mix of case and gives the subkey
        // "Software\Quorvane" in its original spelling. Keys of other roots are skipped.
        if (folded.compare(0, std::strlen(kHklmPrefix), kHklmPrefix) != 0) continue;
        std::string subkey = node.fullPath.substr(std::strlen(kHklmPrefix));
        HKEY key;
        // Creates the parents that are lacking and opens a key that exists, so the nodes may come
        // in any order.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot create HKLM\\" + subkey);
        }
        for (const regtext::Value& value : node.values) {
            // A value without a name is the key's default value, which the call takes as a null
            // name.
            RegSetValueExA(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                           value.data.data(), static_cast<DWORD>(value.data.size()));
        }
        RegCloseKey(key);
    }
}

void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            // Following "." or ".." would recurse without end or climb out of the tree.
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileA refuses read-only files, so the attribute is cleared first.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(find, &entry));
        // An open search handle keeps the directory in use, so it is closed before the directory
        // is removed.
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}

// Quotes one argument the way CommandLineToArgvW and the C runtime read it back.
std::string QuoteArgument(const std::string& arg) {
    // An empty argument has to be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special just before a quote: there each is doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote. Before
        // other characters they stay as they are.
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // A run at the end stands before the closing quote and must be doubled, or it would escape
    // that quote.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

void Drain(HANDLE pipe, std::string* sink) {
    char chunk[8192];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) sink->append(chunk, got);
}

}  // namespace

char PathSeparator() { return '\\'; }

std::string ExecutablePath() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that was cut short returns the full buffer size, and the result is then empty.
    return std::string(path, length < sizeof path ? length : 0);
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TestRegistry::TestRegistry(const std::string& regText) {
    // The old content has to be saved before Replace deletes the key.
    m_savedEnv = SaveTestRoot();
    m_hadEnv = !m_savedEnv.empty();
    Replace(regText);
}

TestRegistry::~TestRegistry() {
    DeleteTree(HKEY_LOCAL_MACHINE, kTestRoot);
    if (m_hadEnv) {
        // An exception must not leave a destructor, so a failed import ends here.
        try {
            Import(m_savedEnv);
        } catch (...) {
        }
    }
}

void TestRegistry::Replace(const std::string& regText) {
    DeleteTree(HKEY_LOCAL_MACHINE, kTestRoot);
    Import(regText);
}

TempDirectory::TempDirectory() {
    char base[MAX_PATH];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length >= sizeof base) throw std::runtime_error("GetTempPathA failed");
    static LONG counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[MAX_PATH];
        // The process id separates test programs that run side by side, and the counter separates
        // directories within one. A name left over from before makes CreateDirectoryA fail, and
        // the loop tries the next number.
        wsprintfA(name, "%svantrel-test-%lu-%ld", base, GetCurrentProcessId(), InterlockedIncrement(&counter));
        if (CreateDirectoryA(name, nullptr)) {
            m_path = name;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDirectory::~TempDirectory() {
    if (!m_path.empty()) RemoveTree(m_path);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    ProcessResult result;
    std::string commandLine = QuoteArgument(program);
    for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);

    // The child's environment block: ours, with the overrides replacing entries of the same name.
    std::string block;
    // Without overrides the block stays empty and CreateProcessA gets null, which hands the child
    // this process's environment.
    if (!env.empty()) {
        char* current = GetEnvironmentStringsA();
        // The block is a row of null-terminated entries, ended by an empty one.
        for (const char* entry = current; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
            std::string item(entry);
            // Windows keeps entries such as "=C:=C:\dir", whose name itself starts with "=", so
            // the search begins at the second character. Names are folded because Windows ignores
            // their case.
            std::string name = regtext::FoldCase(item.substr(0, item.find('=', 1)));
            bool overridden = false;
            for (const std::string& over : env) {
                overridden |= regtext::FoldCase(over.substr(0, over.find('='))) == name;
            }
            if (!overridden) block += item + '\0';
        }
        FreeEnvironmentStringsA(current);
        for (const std::string& over : env) {
            if (over.find('=') + 1 < over.size()) block += over + '\0';
        }
        block += '\0';
    }

    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return result;
    }
    // The pipes were created inheritable for the child's sake. The read ends belong to the parent
    // alone, so they are taken out of inheritance.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes the command line as a writable buffer, so it gets a copy.
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    BOOL started = CreateProcessA(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0,
                                  block.empty() ? nullptr : &block[0], nullptr, &startup, &process);
    // While the parent held these write ends open, Drain would not see the end of the output.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }
    // The streams are read at the same time, because a child blocked on one full pipe would never
    // finish the other. The join makes result.err complete before it is returned.
    std::thread errReader(Drain, errRead, &result.err);
    Drain(outRead, &result.out);
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
}

}  // namespace testing
}  // namespace vantrel
