// `vantrel proxy`: the filtering proxy in the foreground until SIGINT or SIGTERM.
#ifndef VANTREL_PROXY_PROXY_COMMAND_H
#define VANTREL_PROXY_PROXY_COMMAND_H

namespace vantrel {
namespace proxy {

extern const char* const kProxyHelp;
// argv[1] is "proxy". Answers the process exit code.
int RunProxyCommand(int argc, char** argv);

}  // namespace proxy
}  // namespace vantrel

#endif
