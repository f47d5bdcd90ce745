// The vantrel subcommands kept outside vantrel_main.cpp.
#ifndef VANTREL_HOST_VANTREL_COMMANDS_H
#define VANTREL_HOST_VANTREL_COMMANDS_H

#include <string>

namespace vantrel {
namespace host {

extern const char* const kRulesInstallHelp;
extern const char* const kRulesUpdateHelp;
extern const char* const kAllowHelp;
extern const char* const kUnallowHelp;
extern const char* const kRulesAddHelp;
extern const char* const kRulesRemoveHelp;

// argv[1] is "rules", argv[2] "install" or "update".
int CommandRulesInstall(int argc, char** argv);
int CommandRulesUpdate(int argc, char** argv);
int CommandRulesAdd(int argc, char** argv);
int CommandRulesRemove(int argc, char** argv);
// The subscribed lists with their sources, counts and dates, and the user's own rules.
std::string ListsSummaryText();
extern const char* const kProxyStatsHelp;
// "vantrel stats" without pages, requests or links of its own: the running proxy's counts.
bool IsProxyStatsCall(int argc, char** argv);
int CommandProxyStats(int argc, char** argv);

// argv[1] is "allow" (allow true) or "unallow".
int CommandAllow(int argc, char** argv, bool allow);

}  // namespace host
}  // namespace vantrel

#endif
