// The host's vantrel subcommands. Each takes argv as main received it (argv[1] is the command's
// name) and answers the process exit code, or throws Failure (command_line.h) with it.
#ifndef VANTREL_HOST_VANTREL_COMMANDS_H
#define VANTREL_HOST_VANTREL_COMMANDS_H

#include <string>

namespace vantrel {
namespace host {

extern const char* const kPageHelp;
extern const char* const kRequestHelp;
extern const char* const kScanHelp;
extern const char* const kRulesHelp;
extern const char* const kStatsHelp;
extern const char* const kImportHelp;
extern const char* const kRulesInstallHelp;
extern const char* const kRulesUpdateHelp;
extern const char* const kAllowHelp;
extern const char* const kUnallowHelp;
extern const char* const kRulesAddHelp;
extern const char* const kRulesRemoveHelp;

int CommandPage(int argc, char** argv);
int CommandRequest(int argc, char** argv);
int CommandScan(int argc, char** argv);
// "rules" alone lists the rules; "rules install" and "rules update" go on to the two below.
int CommandRules(int argc, char** argv);
int CommandStats(int argc, char** argv);
int CommandImport(int argc, char** argv);
// argv[2] is "install" or "update".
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
