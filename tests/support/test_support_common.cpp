/*
 * Builds paths beside the running test program and reads and writes whole files, the same way on
 * both platforms. It rests on PathSeparator(), ExecutablePath() and RunProcess(), which each
 * platform's source defines. Files are handled in binary mode, so line ends such as "\r\n" survive
 * a round trip.
 */
#include "test_support.h"

#include <fstream>
#include <sstream>

namespace vantrel {
namespace testing {

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    char last = directory.back();
    if (last == '/' || last == PathSeparator()) return directory + name;
    return directory + PathSeparator() + name;
}

std::string ExecutableDirectory() {
    std::string path = ExecutablePath();
    // Either kind of slash ends the directory: "/b/bin/t" gives "/b/bin". A path without one, or
    // an empty path, gives ".".
    size_t cut = path.find_last_of(std::string("/") + PathSeparator());
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string TempDirectory::File(const std::string& name) const { return JoinPath(m_path, name); }

bool ReadWholeFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves *content untouched.
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *content = buffer.str();
    return !in.bad();
}

std::string ReadWholeFile(const std::string& path) {
    std::string content;
    ReadWholeFile(path, &content);
    return content;
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a write error that appears only then is still reported.
    out.close();
    return !out.fail();
}

std::string BuiltModulePath(const std::string& name) {
    // A dot anywhere in the name counts as a suffix.
    if (name.find('.') != std::string::npos) return JoinPath(ExecutableDirectory(), name);
#if defined(_WIN32)
    return JoinPath(ExecutableDirectory(), name + ".dll");
#else
    return JoinPath(ExecutableDirectory(), "lib" + name + ".so");
#endif
}

std::string BuiltProgramPath(const std::string& name) {
#if defined(_WIN32)
    return JoinPath(ExecutableDirectory(), name + ".exe");
#else
    return JoinPath(ExecutableDirectory(), name);
#endif
}

ProcessResult RunSelf(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return RunProcess(ExecutablePath(), args, env);
}

}  // namespace testing
}  // namespace vantrel
