// vantrel: the command's entry point. Every subcommand registers in the table below; the host's
// commands (pages, requests, scripts, rules, per-site switches), the proxy and its CA on the Linux
// target.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "command_line.h"
#include "rules_install.h"
#include "vantrel_commands.h"
#if defined(VANTREL_HAVE_PROXY)
#include "ca_command.h"
#include "proxy_command.h"
#include "setup_command.h"
#endif

using namespace vantrel;
using namespace vantrel::host;

namespace {

// Turns argv into a row of one table and runs that row's function, passing on argc and argv so
// that a command finds its own name in argv[1]. The same table feeds the usage text, which prints
// each row, while the lookup takes only a row that has a function; that is why several rows can
// share a name. A help request with further words is first rewritten as a trailing --help, so
// commands meet a single form of it. What a command throws becomes an exit code in main.
struct Command {
    const char* name;      // argv[1]
    const char* synopsis;  // its line in the usage text
    const char* summary;
    int (*run)(int argc, char** argv);  // nullptr: a usage line only, run by another entry
};

// The table holds plain function pointers, which cannot carry the third argument, so these two
// wrappers fix it.
int Allow(int argc, char** argv) { return CommandAllow(argc, argv, true); }
int Unallow(int argc, char** argv) { return CommandAllow(argc, argv, false); }

// Row order is the order of the usage text. 'rules add' and its siblings all reach CommandRules,
// which finds the second word in argv[2].
const Command kCommands[] = {
#if defined(VANTREL_HAVE_PROXY)
    {"setup", "setup [--undo]", "set up filtered browsing after the install (and take it back)", app::SetupCommand},
#endif
    {"page", "page FILE|-", "filter an HTML page with the installed rules", CommandPage},
    {"request", "request URL", "whether the filter blocks one request", CommandRequest},
    {"scan", "scan FILE|-", "look for ads in one script", CommandScan},
    {"rules", "rules", "the subscribed lists, your own rules and what is installed", CommandRules},
    {"rules", "rules add URL|FILE", "subscribe to one more filter list", nullptr},
    {"rules", "rules remove NAME", "unsubscribe from a list", nullptr},
    {"rules", "rules update", "update every list that is due and install the rules (every proxy reloads)", nullptr},
    {"rules", "rules install FILE", "add a filter list, or install registry text as the whole rule set", nullptr},
    {"allow", "allow SITE", "switch filtering off for a site and its subdomains (--list: every switch)", Allow},
    {"unallow", "unallow SITE", "switch it on again", Unallow},
    {"stats", "stats", "what the running proxy blocked, and its recent decisions", CommandStats},
    {"import-easylist", "import-easylist FILE", "convert an Adblock Plus filter list into registry text", CommandImport},
#if defined(VANTREL_HAVE_PROXY)
    {"proxy", "proxy", "run the filtering HTTP proxy", proxy::RunProxyCommand},
    {"ca", "ca init|show|export", "the local CA with which the proxy opens HTTPS sites", tls::CaCommand},
#endif
};

// Returns the text instead of printing it, since main sends it to stdout for a help request and to
// stderr for a usage error.
std::string UsageText() {
    std::string text = "usage: vantrel COMMAND [ARGS]\n\nCommands:\n";
    for (const Command& c : kCommands) {
        std::string line = "  " + std::string(c.synopsis);
        // Summaries start at column 23: '  import-easylist FILE' has 22 characters and gets one
        // space. A synopsis that reaches 23 characters would get two spaces instead, so resize
        // never cuts one short.
        if (line.size() < 23) line.resize(23, ' ');
        else line += "  ";
        text += line + c.summary + "\n";
    }
    text +=
        "  --version            the version of vantrel\n"
        "\n"
        "'vantrel COMMAND --help' describes each command. Every command but import-easylist loads the\n"
        "filter module: --module PATH, else $VANTREL_MODULE, else the module installed beside vantrel.\n"
        "The rules come from the installation's registry file: $QUORVANE_REGISTRY, else the one the\n"
        "install step wrote beside vantrel.\n"
        "Exit codes: 0 done, 1 usage, 2 file error, 3 not installed, 4 no rules, 5 module failure,\n"
        "6 not a filter list, 7 download refused as too small, 8 download failed, 9 no running proxy.\n";
    return text;
}

// The result points into kCommands and stays valid for the whole run; an unknown name gives
// nullptr.
const Command* Find(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name && c.run != nullptr) return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Pages pass byte for byte, and reports read the same on both targets.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // In text mode the runtime would fold \r\n into \n and take a 0x1A byte as the end of the
    // input.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    try {
        if (argc < 2) {
            std::fputs(UsageText().c_str(), stderr);
            return EXIT_USAGE;
        }
        std::string name = argv[1];
        // Answered before UseInstalledRegistry, so asking for the version does not depend on that
        // call.
        if (name == "--version" || name == "version") {
            std::printf("vantrel %s\n", VANTREL_VERSION);
            return EXIT_OK;
        }
        UseInstalledRegistry();
        // Declared outside the block below because argv may point into its buffer until the
        // command returns.
        std::vector<char*> helpArgs;
        if (name == "--help" || name == "-h" || name == "help") {
            if (argc == 2) {
                std::fputs(UsageText().c_str(), stdout);
                return EXIT_OK;
            }
            // 'vantrel help rules install' is 'vantrel rules install --help'.
            static char helpFlag[] = "--help";
            // With 'vantrel help rules install' the vector becomes vantrel, rules, install, --help
            // and a null: five entries, so argc is 4 and name becomes 'rules'.
            helpArgs.push_back(argv[0]);
            for (int i = 2; i < argc; ++i) helpArgs.push_back(argv[i]);
            helpArgs.push_back(helpFlag);
            // Keeps the rule of C that argv[argc] is null; the count below leaves this entry out.
            helpArgs.push_back(nullptr);
            argc = static_cast<int>(helpArgs.size()) - 1;
            argv = helpArgs.data();
            name = argv[1];
        }
        const Command* command = Find(name);
        if (command == nullptr) {
            std::fprintf(stderr, "vantrel: no such command: %s\n\n%s", name.c_str(), UsageText().c_str());
            return EXIT_USAGE;
        }
        return command->run(argc, argv);
    } catch (const Failure& f) {
        // Only the code is passed on; nothing is printed here, unlike for the other exceptions
        // below.
        return f.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel: %s\n", e.what());
        return EXIT_MODULE;
    }
}
