// Runs an outside program (certutil, systemctl, gsettings) from an argument vector, never through a
// shell, and collects what it prints. Linux only.
#ifndef VANTREL_APP_RUN_PROGRAM_H
#define VANTREL_APP_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace vantrel {
namespace app {

struct ProgramResult {
    bool started = false;  // false: the program was not found or could not be run
    int status = -1;       // its exit code; -1 when it was killed or timed out
    std::string output;    // standard output and standard error together, at most 1 MiB
    bool Ok() const { return started && status == 0; }
};

// argv[0] is looked up on PATH. Standard input is /dev/null. A program still running after
// timeoutSeconds is killed.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 60);

// Whether an executable of that name is on PATH.
bool ProgramExists(const std::string& name);

}  // namespace app
}  // namespace vantrel

#endif
