// `vantrel setup [--undo]`: after the install, makes the proxy filter the user's browsing (the CA,
// the browsers' trust in it, the systemd user service, the desktop's proxy settings), and takes
// every step back again. Linux only.
#ifndef VANTREL_APP_SETUP_COMMAND_H
#define VANTREL_APP_SETUP_COMMAND_H

namespace vantrel {
namespace app {

extern const char* const kSetupHelp;
// argv[1] is "setup". Answers the exit code.
int SetupCommand(int argc, char** argv);

}  // namespace app
}  // namespace vantrel

#endif
