// The vantrel command's shared pieces: exit codes, failing with a message, reading and writing
// files, and the options of one subcommand.
#ifndef VANTREL_HOST_COMMAND_LINE_H
#define VANTREL_HOST_COMMAND_LINE_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"

namespace vantrel {
namespace host {

enum ExitCode {
    EXIT_OK = 0,
    EXIT_USAGE = 1,      // unknown command or option, bad value, bad URL
    EXIT_INPUT = 2,      // a file that cannot be read or written
    EXIT_INSTALL = 3,    // no module, no installation directory, no settings module
    EXIT_NO_RULES = 4,   // the installed rule set is empty
    EXIT_MODULE = 5,     // the module failed an operation the host relies on
    EXIT_NOT_A_LIST = 6, // a file given as a filter list is not one
    EXIT_REFUSED = 7,    // a downloaded list refused as too small (without --force)
    EXIT_NETWORK = 8,    // a download failed
    EXIT_NO_PROXY = 9,   // no running proxy of this user to ask
};

struct Failure {
    int code;
};

[[noreturn]] inline void Fail(int code, const std::string& message) {
    std::fprintf(stderr, "vantrel: %s\n", message.c_str());
    throw Failure{code};
}

// *failure (when given) gets errno's value of a failure.
inline bool ReadInput(const std::string& name, std::string* content, int* failure = nullptr) {
    FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        if (failure != nullptr) *failure = errno;
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content->append(buffer, n);
    bool ok = !std::ferror(f);
    if (!ok && failure != nullptr) *failure = errno;
    if (f != stdin) std::fclose(f);
    return ok;
}

// Standard output for "" or "-"; a file is written whole beside its target and renamed over it.
inline void WriteOutput(const std::string& name, const std::string& content) {
    if (name.empty() || name == "-") {
        bool ok = std::fwrite(content.data(), 1, content.size(), stdout) == content.size();
        if (std::fflush(stdout) != 0 || !ok) Fail(EXIT_INPUT, std::string("cannot write standard output: ") + std::strerror(errno));
        return;
    }
    std::string error;
    if (!WriteFileAtomically(name, content, &error)) Fail(EXIT_INPUT, error + "; " + name + " is unchanged");
}

inline std::string ReadInputOrFail(const std::string& name) {
    std::string content;
    int failure = 0;
    if (!ReadInput(name, &content, &failure))
        Fail(EXIT_INPUT, "cannot read " + (name == "-" ? "standard input" : name) + ": " + std::strerror(failure));
    return content;
}

inline int32_t ParseInt(const std::string& option, const std::string& text) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < -2147483647L || v > 2147483647L)
        Fail(EXIT_USAGE, option + " wants a number, not '" + text + "'");
    return static_cast<int32_t>(v);
}

// Arguments of one command: options it knows, with or without a value, and the rest in order.
class Arguments {
public:
    Arguments(int argc, char** argv, int first, const char* help, std::vector<std::string> withValue,
              std::vector<std::string> flags)
        : m_help(help) {
        for (int i = first; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                std::fputs(help, stdout);
                throw Failure{EXIT_OK};
            }
            if (a.size() > 1 && a[0] == '-' && a != "-") {
                if (Contains(withValue, a)) {
                    if (i + 1 >= argc) Usage(a + " needs a value");
                    m_options.emplace_back(a, argv[++i]);
                } else if (Contains(flags, a)) {
                    m_options.emplace_back(a, std::string());
                } else {
                    Usage("unknown option " + a);
                }
            } else {
                m_positional.push_back(a);
            }
        }
    }

    [[noreturn]] void Usage(const std::string& message) const {
        std::fprintf(stderr, "vantrel: %s\n\n%s", message.c_str(), m_help);
        throw Failure{EXIT_USAGE};
    }
    const std::vector<std::string>& Positional() const { return m_positional; }
    std::string Positional(size_t count, const char* what) const {
        if (m_positional.size() != count) Usage(std::string("expected ") + what);
        return m_positional.empty() ? std::string() : m_positional[0];
    }
    std::vector<std::string> All(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& o : m_options)
            if (o.first == name) values.push_back(o.second);
        return values;
    }
    std::string Last(const std::string& name, const std::string& fallback = std::string()) const {
        std::vector<std::string> v = All(name);
        return v.empty() ? fallback : v.back();
    }
    bool Has(const std::string& name) const { return !All(name).empty(); }

private:
    static bool Contains(const std::vector<std::string>& list, const std::string& s) {
        for (const auto& x : list)
            if (x == s) return true;
        return false;
    }
    const char* m_help;
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_positional;
};

}  // namespace host
}  // namespace vantrel

#endif
