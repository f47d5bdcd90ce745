/*
 * Gives the test helpers their Linux form: a registry held in a temporary file, temporary
 * directories, and child processes with captured output. TestRegistry writes its text to a file
 * and names that file in QUORVANE_REGISTRY, restoring the variable when it dies. RunProcess builds
 * argument and environment arrays, spawns the child on two pipes, reads both until they end and
 * then collects the exit status.
 */
#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantrel {
namespace testing {

namespace {

std::string TempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// mkstemp creates the file as it picks the name, so the name is already taken when it is returned.
// The caller has to delete the file.
std::string MakeTempFile(const std::string& prefix) {
    std::string pattern = JoinPath(TempRoot(), prefix + "XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed: " + pattern);
    ::close(fd);
    return std::string(name.data());
}

// remove() takes files and empty directories alike. A non-zero result stops the nftw walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

char PathSeparator() { return '/'; }

std::string ExecutablePath() {
    char path[4096];
    // readlink does not end the text with a null, so its length comes from the returned count.
    ssize_t got = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (got <= 0) return std::string();
    return std::string(path, static_cast<size_t>(got));
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TestRegistry::TestRegistry(const std::string& regText) {
    const char* previous = std::getenv("QUORVANE_REGISTRY");
    // Remembered apart from the text, because a variable set to nothing must come back differently
    // from one that was not set.
    m_hadEnv = previous != nullptr;
    if (m_hadEnv) m_savedEnv = previous;
    m_filePath = MakeTempFile("vantrel-registry-");
    // The file is filled before the variable points at it, so the new path does not lead to an
    // empty registry.
    Replace(regText);
    ::setenv("QUORVANE_REGISTRY", m_filePath.c_str(), 1);
}

TestRegistry::~TestRegistry() {
    ::unlink(m_filePath.c_str());
    // Rules installs leave the element-hiding store beside the registry file.
    ::unlink((m_filePath + ".elemhide").c_str());
    if (m_hadEnv) {
        ::setenv("QUORVANE_REGISTRY", m_savedEnv.c_str(), 1);
    } else {
        ::unsetenv("QUORVANE_REGISTRY");
    }
}

void TestRegistry::Replace(const std::string& regText) {
    if (!WriteWholeFile(m_filePath, regText)) throw std::runtime_error("cannot write " + m_filePath);
}

TempDirectory::TempDirectory() {
    std::string pattern = JoinPath(TempRoot(), "vantrel-test-XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    m_path = name.data();
}

TempDirectory::~TempDirectory() {
    // FTW_DEPTH visits a directory after its contents, when it can be removed. FTW_PHYS removes
    // symbolic links themselves and does not follow them out of the tree.
    if (!m_path.empty()) ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    ProcessResult result;
    std::vector<std::string> argStore;
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argStore, which must not change from here until the spawn.
    for (std::string& arg : argStore) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    // The child's environment: ours, with the overrides replacing entries of the same name.
    std::vector<std::string> envStore;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string item(*entry);
        std::string name = item.substr(0, item.find('='));
        bool overridden = false;
        // The "=" is part of the comparison: for PATH the first five characters must be "PATH=",
        // so an override of PATHEXT does not hide it.
        for (const std::string& over : env) overridden |= over.compare(0, name.size() + 1, name + "=") == 0;
        if (!overridden) envStore.push_back(item);
    }
    for (const std::string& over : env) {
        if (over.find('=') + 1 < over.size()) envStore.push_back(over);  // "NAME=" only clears
    }
    std::vector<char*> envp;
    for (std::string& item : envStore) envp.push_back(&item[0]);
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // With O_CLOEXEC the pipe ends vanish at exec, and the child keeps just the copies that dup2
    // places on 1 and 2.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }

    // Reading ends when no write end is left open, which is why the parent closed its own after
    // the spawn. Both pipes are polled together, since a child blocked on a full stderr would
    // never finish its stdout.
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN, so any event leads to a read, which
            // then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[8192];
            ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe stays in the array without
                // waking the loop.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace testing
}  // namespace vantrel
