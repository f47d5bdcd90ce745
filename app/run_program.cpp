/*
 * Spawns a child whose output and error streams share one pipe, reads that pipe until end of file
 * or the deadline, and then reaps the child. ProgramExists does its own PATH lookup, both for
 * callers that ask beforehand and for RunProgram, which uses it to tell a missing program from one
 * that itself exits with 127. A result returned before the spawn succeeds reads as not started,
 * with status -1.
 */
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantrel {
namespace app {

namespace {

constexpr size_t kMaxOutput = 1 << 20;

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
    ProgramResult result;
    if (argv.empty()) return result;
    int pipeFds[2];
    // The child's copies on 1 and 2 stay open across exec, since dup2 clears the close-on-exec
    // flag; the two original ends close by themselves.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds the write end, read cannot see end of file, and a run would last
    // until the deadline.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char buffer[4096];
        ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Past the limit the pipe is still drained, as a child writing into a full pipe would
        // block.
        if (result.output.size() < kMaxOutput)
            result.output.append(buffer, std::min(static_cast<size_t>(got), kMaxOutput - result.output.size()));
    }
    close(pipeFds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // posix_spawnp reports a program it cannot find as exit code 127 of the child.
    result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127 && !ProgramExists(argv[0]));
    result.status = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool ProgramExists(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t p = 0; p <= dirs.size();) {
        size_t colon = dirs.find(':', p);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(p, colon - p);
        // An empty PATH part, as in "/usr/bin::/bin", means the current folder.
        if (dir.empty()) dir = ".";
        std::string file = dir + "/" + name;
        struct stat st;
        // Folders can pass the X_OK test as well, hence the check for a regular file.
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return true;
        p = colon + 1;
    }
    return false;
}

}  // namespace app
}  // namespace vantrel
