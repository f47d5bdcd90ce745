/*
 * Puts a checked rule set into the registry text file the installation uses and gets running
 * proxies to pick it up. ValidateRulesText turns an export into normalised sections, and
 * InstallRules splices those into the file in place of the old ones; it looks at them far less
 * closely itself, so validation has to come first. ReloadRunningProxy then signals the processes
 * that RunningProxies finds through pid files. The file system, the environment and /proc hold all
 * the state, so each call looks afresh.
 */
#include "rules_install.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "easylist_import.h"
#include "platform/registry_text.h"
#include "user_dirs.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {
namespace host {

namespace {

// InstallRules drops and rewrites what lies under this key, and ValidateRulesText refuses values
// anywhere else, so both must go by the same constant.
const char* const kSitesKey = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites";
const char* const kVantrelKey = "HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Vantrel";
const char* const kUrlValue = "RulesUrl";

std::string Fold(const std::string& s) { return FoldAscii(s); }

// Compares without regard to case and wants a backslash right after the prefix, so
// "...\HTTP\Sites\x" is under the sites key but "...\HTTP\Sites2" is not.
bool UnderKey(const std::string& path, const std::string& key) {
    std::string p = Fold(path), k = Fold(key);
    return p == k || (p.size() > k.size() && p.compare(0, k.size(), k) == 0 && p[k.size()] == '\\');
}

// *failure (when given) gets errno's value of a failure.
bool ReadFile(const std::string& path, std::string* text, int* failure = nullptr) {
    // Cleared first so that a value left by an earlier call is not reported as this failure; the
    // stream may fail without setting errno, and EIO then stands in. An empty file is no failure:
    // it gives true and an empty text.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (failure != nullptr) *failure = errno != 0 ? errno : EIO;
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    if (in.bad() && failure != nullptr) *failure = errno != 0 ? errno : EIO;
    return !in.bad();
}


// The section's key of a line "[KEY]" (after trimming), or empty.
std::string SectionKey(const std::string& line) {
    size_t b = line.find_first_not_of(" \t");
    size_t e = line.find_last_not_of(" \t\r");
    // The '[' and ']' tests together also rule out a lone "[", so the length e - b - 1 cannot go
    // below zero. A deletion header "[-KEY]" comes back as "-KEY", which the caller has to strip.
    if (b == std::string::npos || line[b] != '[' || line[e] != ']') return std::string();
    return line.substr(b + 1, e - b - 1);
}

}  // namespace

RegistryLocation FindRegistryFile() {
    RegistryLocation where;
    std::string env = Env("QUORVANE_REGISTRY");
    // A path from the environment wins without a look at whether the file exists; a wrong one
    // shows up later, when the file is read.
    if (!env.empty()) {
        where.path = env;
        where.fromEnvironment = true;
        where.tried.push_back(env);
        return where;
    }
#if !defined(_WIN32)
    char exe[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::vector<std::string> candidates;
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir = dir.substr(0, dir.find_last_of('/'));
        // PREFIX/share/vantrel, and PREFIX itself where installs of the earlier layout put it.
        if (dir.size() > 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0) {
            candidates.push_back(dir.substr(0, dir.size() - 4) + "/share/vantrel/registry.reg");
            candidates.push_back(dir.substr(0, dir.size() - 4) + "/registry.reg");
        }
    }
    candidates.push_back("/etc/quorvane/registry.reg");
    for (const std::string& c : candidates) {
        where.tried.push_back(c);
        struct stat st;
        // The first regular file wins, but the loop runs on so that `tried` lists every candidate
        // for the message. stat follows links, so a link to a regular file counts.
        if (where.path.empty() && ::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) where.path = c;
    }
#endif
    return where;
}

RegistryLocation UseInstalledRegistry() {
    RegistryLocation where = FindRegistryFile();
#if !defined(_WIN32)
    // Must run before anything in the process reads the variable. Once it is set, a later
    // FindRegistryFile takes the environment branch and reports fromEnvironment.
    if (!where.fromEnvironment && !where.path.empty()) ::setenv("QUORVANE_REGISTRY", where.path.c_str(), 1);
#endif
    return where;
}

std::string DescribeLookup(const RegistryLocation& where) {
#if defined(_WIN32)
    (void)where;
    return "looked in the system registry (HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps)";
#else
    std::string out = "looked for the registry in: ";
    if (where.fromEnvironment) return out + "$QUORVANE_REGISTRY (" + where.path + ")";
    out += "$QUORVANE_REGISTRY (not set)";
    for (const std::string& t : where.tried) out += ", " + t;
    return out;
#endif
}

// On false, *sections and *patterns may hold a part of the rule set or what the caller had in
// them, so they are to be used only after true.
bool ValidateRulesText(const std::string& regText, std::string* sections, size_t* patterns, std::string* error) {
    regtext::Document doc;
    if (!regtext::Parse(regText, &doc)) {
        *error = "not a registry export (no \"Windows Registry Editor Version 5.00\" line)";
        return false;
    }
    sections->clear();
    *patterns = 0;
    bool defaults = false;
    for (const regtext::Node& node : doc.nodes()) {
        // A key without values adds nothing to the output, so it is passed over before the
        // location test. It also means that an empty (Defaults) patterns key does not set
        // `defaults`.
        if (node.values.empty()) continue;
        if (!UnderKey(node.fullPath, kSitesKey)) {
            *error = "a rule set may hold only keys under " + std::string(kSitesKey) + ", not " + node.fullPath;
            return false;
        }
        *sections += "[" + node.fullPath + "]\r\n";
        for (const regtext::Value& v : node.values) {
            // Type 4 is REG_DWORD, whose data is four bytes with the lowest first: 01 00 00 00
            // becomes 1 and is written as dword:00000001.
            if (v.type != 4 || v.data.size() != 4) {
                *error = "the value \"" + v.name + "\" of " + node.fullPath + " is not a dword";
                return false;
            }
            if (!StorableText(v.name) || !StorableText(node.fullPath)) {
                *error = "a name under " + node.fullPath + " holds a byte the registry text cannot carry";
                return false;
            }
            uint32_t number = static_cast<uint32_t>(v.data[0]) | (static_cast<uint32_t>(v.data[1]) << 8) |
                              (static_cast<uint32_t>(v.data[2]) << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
            char dword[24];
            std::snprintf(dword, sizeof dword, "=dword:%08x\r\n", static_cast<unsigned>(number));
            *sections += QuoteRegistryName(v.name) + dword;
        }
        *sections += "\r\n";
        // 13 is the length of "\ads\patterns". Every site's patterns key adds its values to the
        // count, while only the one of (Defaults) satisfies the check after the loop.
        const bool isPatterns = Fold(node.fullPath).size() > 13 &&
                                Fold(node.fullPath).compare(Fold(node.fullPath).size() - 13, 13, "\\ads\\patterns") == 0;
        if (isPatterns) *patterns += node.values.size();
        if (Fold(node.fullPath) == Fold(std::string(kSitesKey) + "\\(Defaults)\\Ads\\Patterns")) defaults = true;
    }
    if (!defaults || *patterns == 0) {
        *error = "no (Defaults) site with patterns in it";
        return false;
    }
    return true;
}

bool InstallRules(const std::string& registryFile, const std::string& sections, const std::string& url,
                  std::string* error) {
    std::string old;
    int failure = 0;
    if (!ReadFile(registryFile, &old, &failure)) {
        *error = "cannot read the registry file " + registryFile + ": " + std::strerror(failure);
        return false;
    }
    // FF FE is the byte order mark of UTF-16 little endian. The line splitting below works on
    // single bytes and would tear such text apart.
    if (old.size() >= 2 && static_cast<unsigned char>(old[0]) == 0xFF && static_cast<unsigned char>(old[1]) == 0xFE) {
        *error = "the registry file " + registryFile + " is UTF-16; rules are installed into UTF-8 files only";
        return false;
    }
    regtext::Document check;
    if (!regtext::Parse(old, &check)) {
        *error = "the registry file " + registryFile + " is not a registry export; it is left as it is";
        return false;
    }
    // Read before the rewrite, because our own key is dropped with the old sections: an empty url
    // thus keeps the source recorded earlier.
    std::string recorded = url.empty() ? InstalledRulesUrl(registryFile) : url;
    // Keep every line outside the sites key and our own key; the header line comes first anyway.
    std::string kept;
    bool skip = false;
    size_t pos = 0;
    bool first = true;
    while (pos < old.size()) {
        size_t eol = old.find('\n', pos);
        if (eol == std::string::npos) eol = old.size();
        std::string line = old.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The old header line is dropped here and a fresh one is written in front of the kept
        // text.
        if (first) {
            first = false;
            continue;
        }
        std::string key = SectionKey(line);
        if (!key.empty()) {
            // A deletion header for one of the replaced keys is dropped like an ordinary one.
            if (key[0] == '-') key.erase(0, 1);
            // Decided at each section header and held until the next, so a section's values share
            // its fate. Our own key goes as a whole and only the source is written back; another
            // value stored under it would have to be carried over here too.
            skip = UnderKey(key, kSitesKey) || UnderKey(key, kVantrelKey);
        }
        if (skip) continue;
        kept += line + "\r\n";
    }
    while (kept.size() >= 4 && kept.compare(kept.size() - 4, 4, "\r\n\r\n") == 0) kept.resize(kept.size() - 2);
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    // The loop above cut trailing blank lines down to a single line end. This line and the next
    // see to a blank line after the header and another before the new sections, so repeated
    // installs do not pile up blank lines.
    text += kept.compare(0, 2, "\r\n") == 0 ? kept : "\r\n" + kept;
    if (text.size() < 4 || text.compare(text.size() - 4, 4, "\r\n\r\n") != 0) text += "\r\n";
    if (!recorded.empty()) text += "[" + std::string(kVantrelKey) + "]\r\n\"" + kUrlValue + "\"=" + QuoteRegistryName(recorded) + "\r\n\r\n";
    text += sections;
    regtext::Document result;
    // The finished text is parsed once more before the file is touched, so text that lost its
    // (Defaults) patterns never replaces a working file.
    if (!regtext::Parse(text, &result) || result.Find(std::string(kSitesKey) + "\\(Defaults)\\Ads\\Patterns") == nullptr) {
        *error = "the new registry text did not read back; nothing was changed";
        return false;
    }
    return WriteFileAtomically(registryFile, text, error);
}

std::string InstalledRulesUrl(const std::string& registryFile) {
    std::string text;
    if (!ReadFile(registryFile, &text)) return std::string();
    regtext::Document doc;
    regtext::Parse(text, &doc, kVantrelKey);
    const regtext::Node* node = doc.Find(kVantrelKey);
    // The loop does not stop at a match, so the last value of that name counts.
    const regtext::Value* v = nullptr;
    if (node != nullptr)
        for (const regtext::Value& value : node->values)
            if (Fold(value.name) == Fold(kUrlValue)) v = &value;
    // Type 1 is REG_SZ. Its data may carry a terminating zero, which strnlen leaves out without
    // reading past the end when there is none.
    if (v == nullptr || v->type != 1 || v->data.empty()) return std::string();
    return std::string(reinterpret_cast<const char*>(v->data.data()), strnlen(reinterpret_cast<const char*>(v->data.data()), v->data.size()));
}

// An unreadable file counts as 0, the same as one without patterns.
size_t InstalledPatternCount(const std::string& registryFile) {
    std::string text;
    if (!ReadFile(registryFile, &text)) return 0;
    regtext::Document doc;
    regtext::Parse(text, &doc);
    size_t n = 0;
    for (const regtext::Node& node : doc.nodes()) {
        std::string path = Fold(node.fullPath);
        if (UnderKey(node.fullPath, kSitesKey) && path.size() > 13 && path.compare(path.size() - 13, 13, "\\ads\\patterns") == 0)
            n += node.values.size();
    }
    return n;
}

// ListenOfPidFile takes this name apart again, and RunningProxies picks files by its start and
// end, so the three must change together.
std::string ProxyPidFile(const std::string& address, unsigned port) {
    return UserRuntimeDir() + "/proxy-" + address + "-" + std::to_string(port) + ".pid";
}

#if !defined(_WIN32)
namespace {

// One pid file: "" when it names the user's running proxy (*pidOut set), else why not.
std::string CheckPidFile(const std::string& pidFile, long* pidOut) {
    struct stat st;
    // lstat does not follow a link, so a symbolic link fails the regular file test below.
    // RunningProxies compares with the exact word "gone" and leaves it out of its reasons, since a
    // proxy may remove its file between the listing and this look.
    if (::lstat(pidFile.c_str(), &st) != 0) return "gone";
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return pidFile + " is not a file of this user's; ignored";
    std::string text;
    int failure = 0;
    if (!ReadFile(pidFile, &text, &failure)) return pidFile + " cannot be read: " + std::strerror(failure);
    char* end = nullptr;
    long pid = std::strtol(text.c_str(), &end, 10);
    while (end != nullptr && (*end == '\n' || *end == '\r' || *end == ' ')) ++end;
    // The number ends up in kill, where 0 or a negative value would address whole process groups,
    // and 1 is init. The upper bound keeps the later cast to pid_t in range. Anything but line
    // ends or spaces after the digits is refused.
    if (pid <= 1 || end == nullptr || *end != '\0' || pid > 0x3FFFFFFF) return pidFile + " holds no process id";
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat procStat;
    std::string cmdline;
    if (::stat(proc.c_str(), &procStat) != 0 || !ReadFile(proc + "/cmdline", &cmdline))
        return "process " + std::to_string(pid) + " of " + pidFile + " is gone";
    // The kernel separates the arguments with zero bytes: "/usr/bin/vantrel\0proxy\0" gives the
    // two entries "/usr/bin/vantrel" and "proxy".
    std::vector<std::string> argv;
    for (size_t p = 0; p < cmdline.size();) {
        size_t z = cmdline.find('\0', p);
        if (z == std::string::npos) z = cmdline.size();
        argv.push_back(cmdline.substr(p, z - p));
        p = z + 1;
    }
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole of argv[0] is
    // taken.
    std::string program = argv.empty() ? std::string() : argv[0].substr(argv[0].find_last_of('/') + 1);
    // A process id can be taken over by another program after a proxy dies without removing its
    // file, so owner, program name and first argument all have to fit before the id is handed out.
    if (procStat.st_uid != ::getuid() || program != "vantrel" || argv.size() < 2 || argv[1] != "proxy")
        return "process " + std::to_string(pid) + " is not this user's vantrel proxy";
    *pidOut = pid;
    return std::string();
}

// "proxy-ADDRESS-PORT.pid" gives ADDRESS and PORT (an IPv6 address has no '-'); the old
// "proxy.pid" gives neither.
void ListenOfPidFile(const std::string& name, RunningProxy* proxy) {
    const std::string head = "proxy-", tail = ".pid";
    // A name that does not fit leaves address empty and port 0; the proxy is still listed and
    // still gets its reload.
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0) return;
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t dash = middle.rfind('-');
    if (dash == std::string::npos || dash == 0) return;
    char* end = nullptr;
    const unsigned long port = std::strtoul(middle.c_str() + dash + 1, &end, 10);
    if (end == nullptr || *end != '\0' || port == 0 || port > 65535) return;
    proxy->address = middle.substr(0, dash);
    proxy->port = static_cast<unsigned>(port);
}

}  // namespace
#endif

std::vector<RunningProxy> RunningProxies(std::string* why) {
    std::vector<RunningProxy> proxies;
#if defined(_WIN32)
    *why = "no running proxy";
#else
    const std::string dir = UserRuntimeDir();
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            // proxy.pid is the name of the proxies from before one file per listen address.
            if (name.compare(0, 5, "proxy") == 0 && name.size() >= 9 && name.compare(name.size() - 4, 4, ".pid") == 0)
                names.push_back(name);
        }
        ::closedir(d);
    }
    // readdir gives names in no set order; sorting keeps the list and the messages the same from
    // run to run.
    std::sort(names.begin(), names.end());
    std::string reasons;
    for (const std::string& name : names) {
        RunningProxy proxy;
        std::string reason = CheckPidFile(dir + "/" + name, &proxy.pid);
        if (reason.empty()) {
            ListenOfPidFile(name, &proxy);
            proxies.push_back(proxy);
        } else if (reason != "gone") {
            reasons += (reasons.empty() ? "" : "; ") + reason;
        }
    }
    // *why is written only when no proxy was found; otherwise it keeps what the caller had in it,
    // and the reasons for skipped files are dropped.
    if (proxies.empty()) *why = reasons.empty() ? "no running proxy" : "no running proxy (" + reasons + ")";
#endif
    return proxies;
}

std::string ReloadRunningProxy() {
#if defined(_WIN32)
    return "no running proxy";
#else
    std::string why;
    std::vector<long> reloaded;
    std::string reasons;
    for (const RunningProxy& proxy : RunningProxies(&why)) {
        // Several pid files may name one process, which should get a single SIGHUP and be named
        // once in the answer.
        if (std::find(reloaded.begin(), reloaded.end(), proxy.pid) != reloaded.end()) continue;
        if (::kill(static_cast<pid_t>(proxy.pid), SIGHUP) == 0)
            reloaded.push_back(proxy.pid);
        else
            reasons += (reasons.empty() ? "" : "; ") + ("process " + std::to_string(proxy.pid) + " cannot be signalled");
    }
    // Failed signals are mentioned only when no proxy could be signalled; with no failures either,
    // the explanation from RunningProxies is passed on.
    if (reloaded.empty()) return reasons.empty() ? why : "no running proxy (" + reasons + ")";
    std::string pids;
    for (long pid : reloaded) pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
    return reloaded.size() == 1 ? "reloaded the running proxy (pid " + pids + ")"
                                : "reloaded the running proxies (pids " + pids + ")";
#endif
}

}  // namespace host
}  // namespace vantrel
