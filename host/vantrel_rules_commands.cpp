// The vantrel commands that manage the rules: install, update, and the per-site allow-list.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "easylist_import.h"
#include "rules_install.h"
#include "site_switches.h"
#include "vantrel_commands.h"

#if defined(VANTREL_HAVE_HTTPS)
#include "https_fetch.h"
#endif

namespace vantrel {
namespace host {

const char* const kRulesInstallHelp =
    "usage: vantrel rules install FILE [--url URL]\n"
    "\n"
    "Installs FILE as the installation's rules, in place of all the rules installed before: a\n"
    "filter list in Adblock Plus syntax (converted as import-easylist does) or registry text such\n"
    "as import-easylist writes (keys under the sites key only). The registry file is replaced whole\n"
    "or not at all: if anything fails, the old rules stay in force. Then a running proxy is told\n"
    "to reload. --url records where the list comes from, for 'vantrel rules update'.\n"
    "Exit codes: 2 unreadable FILE or registry, 3 no installation, 4 no usable rule,\n"
    "6 FILE is not a filter list or rule set.\n";

const char* const kRulesUpdateHelp =
    "usage: vantrel rules update [URL] [--ca-file FILE] [--force] [--timeout SECONDS]\n"
    "\n"
    "Fetches a filter list over HTTPS (TLS 1.2 or later, the server's certificate verified against\n"
    "the system's trust store, or only against the certificates of --ca-file), converts it and\n"
    "installs it as 'rules install' does. URL defaults to the one recorded at the last install or\n"
    "update, else EasyList's (https://easylist.to/easylist/easylist.txt). A download that is not a\n"
    "filter list is refused; so is one that gives fewer than half the patterns installed now,\n"
    "unless --force is given.\n"
    "Exit codes: 3 no installation, 6 not a filter list, 7 refused as too small, 8 download failed.\n";

const char* const kAllowHelp =
    "usage: vantrel allow SITE [--sizes]\n"
    "\n"
    "Switches filtering off for SITE and its subdomains: its pages pass unchanged and requests to it\n"
    "are not blocked. With --sizes only the removal of images and frames by their size is switched\n"
    "off there. The switches live in $VANTREL_SITES, else $XDG_CONFIG_HOME/vantrel/sites.conf, else\n"
    "~/.config/vantrel/sites.conf, read afresh for every page ('vantrel allow' needs no reload).\n";

const char* const kUnallowHelp =
    "usage: vantrel unallow SITE\n"
    "\n"
    "Removes SITE's switch set by 'vantrel allow': its pages are filtered again.\n";

namespace {

std::string RegistryFileOrFail() {
#if defined(_WIN32)
    Fail(EXIT_USAGE,
         "on Windows the rules live in the system registry: import the registry text with 'reg import FILE.reg'");
#else
    RegistryLocation where = FindRegistryFile();
    if (where.path.empty()) Fail(EXIT_INSTALL, "no installation found: " + DescribeLookup(where));
    std::string ignored;
    int failure = 0;
    if (!ReadInput(where.path, &ignored, &failure))
        Fail(EXIT_INSTALL, "no installation found: cannot read " + where.path + ": " + std::strerror(failure) + " (" +
                               DescribeLookup(where) + ")");
    return where.path;
#endif
}

bool LooksLikeRegistryText(const std::string& text) {
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
        return true;
    return text.compare(start, 36, "Windows Registry Editor Version 5.00") == 0 || text.compare(start, 8, "REGEDIT4") == 0;
}

// The rule set's sections from a filter list or registry text; fails with the right code.
std::string RuleSections(const std::string& what, const std::string& text, size_t* patterns, size_t* sites) {
    std::string sections, error;
    if (LooksLikeRegistryText(text)) {
        if (!ValidateRulesText(text, &sections, patterns, &error))
            Fail(EXIT_NOT_A_LIST, what + " is not a rule set: " + error);
        *sites = 0;
        for (size_t at = sections.find("\\Ads\\Patterns]"); at != std::string::npos;
             at = sections.find("\\Ads\\Patterns]", at + 1))
            ++*sites;
        return sections;
    }
    ImportResult result = ConvertFilterList(text);
    std::string notList = result.NotAListReason();
    if (!notList.empty()) Fail(EXIT_NOT_A_LIST, what + " is not a filter list: " + notList);
    std::fprintf(stderr, "vantrel: %s", SummaryText(result).c_str());
    if (result.PatternCount() == 0) Fail(EXIT_NO_RULES, what + " holds no rule the module can use");
    if (!ValidateRulesText(RegistryText(result), &sections, patterns, &error))
        Fail(EXIT_NOT_A_LIST, what + " gives no usable rule set: " + error);
    *sites = result.sites.size();
    return sections;
}

void Install(const std::string& registry, const std::string& sections, const std::string& url, size_t patterns,
             size_t sites) {
    std::string error;
    if (!InstallRules(registry, sections, url, &error))
        Fail(EXIT_INPUT, error + "; the installed rules are unchanged");
    std::printf("installed %zu patterns in %zu sites into %s\n%s\n", patterns, sites, registry.c_str(),
                ReloadRunningProxy().c_str());
}

}  // namespace

int CommandRulesInstall(int argc, char** argv) {
    Arguments args(argc, argv, 3, kRulesInstallHelp, {"--url"}, {});
    std::string file = args.Positional(1, "one rules file (a filter list or registry text)");
    std::string registry = RegistryFileOrFail();
    std::string text = ReadInputOrFail(file);
    size_t patterns = 0, sites = 0;
    std::string sections = RuleSections(file, text, &patterns, &sites);
    Install(registry, sections, args.Last("--url"), patterns, sites);
    return EXIT_OK;
}

int CommandRulesUpdate(int argc, char** argv) {
    Arguments args(argc, argv, 3, kRulesUpdateHelp, {"--ca-file", "--timeout"}, {"--force"});
    if (args.Positional().size() > 1) args.Usage("expected at most one URL");
#if !defined(VANTREL_HAVE_HTTPS)
    Fail(EXIT_USAGE, "this build of vantrel cannot fetch over HTTPS; download the list and use 'vantrel rules install'");
#else
    std::string registry = RegistryFileOrFail();
    std::string url = args.Positional().empty() ? InstalledRulesUrl(registry) : args.Positional()[0];
    if (url.empty()) url = kDefaultRulesUrl;
    FetchOptions options;
    options.caFile = args.Last("--ca-file");
    if (args.Has("--timeout")) {
        options.timeoutSeconds = ParseInt("--timeout", args.Last("--timeout"));
        if (options.timeoutSeconds <= 0 || options.timeoutSeconds > 3600) args.Usage("--timeout wants 1 to 3600 seconds");
    }
    std::string body, error;
    std::fprintf(stderr, "vantrel: fetching %s\n", url.c_str());
    if (!FetchHttps(url, options, &body, &error)) Fail(EXIT_NETWORK, error + "; the installed rules are unchanged");
    size_t patterns = 0, sites = 0;
    std::string sections = RuleSections(url, body, &patterns, &sites);
    size_t installed = InstalledPatternCount(registry);
    if (patterns * 2 < installed && !args.Has("--force"))
        Fail(EXIT_REFUSED, url + " gives " + std::to_string(patterns) + " patterns, less than half of the " +
                               std::to_string(installed) + " installed; not installed (--force installs it anyway)");
    Install(registry, sections, url, patterns, sites);
    return EXIT_OK;
#endif
}

int CommandAllow(int argc, char** argv, bool allow) {
    Arguments args(argc, argv, 2, allow ? kAllowHelp : kUnallowHelp, {}, allow ? std::vector<std::string>{"--sizes"}
                                                                              : std::vector<std::string>{});
    std::string given = args.Positional(1, "one site name");
    std::string site = NormalizeSiteName(given);
    if (site.empty()) args.Usage("not a site name: " + given);
    const std::string path = SiteSwitchesPath();
    std::vector<SiteSwitchEntry> entries;
    std::string error;
    if (!ReadSiteSwitches(path, &entries, &error)) Fail(EXIT_INPUT, error + "; fix or remove the file");
    std::vector<SiteSwitchEntry> kept;
    bool had = false;
    for (const SiteSwitchEntry& e : entries) {
        if (e.site == site)
            had = true;
        else
            kept.push_back(e);
    }
    if (allow) kept.push_back({site, args.Has("--sizes") ? SiteSwitch::NoSizes : SiteSwitch::Off});
    if (!allow && !had) {
        std::printf("%s had no switch in %s; nothing changed\n", site.c_str(), path.c_str());
        return EXIT_OK;
    }
    if (!MakeParentDirectories(path))
        Fail(EXIT_INPUT, "cannot create the folder of " + path + ": " + std::strerror(errno));
    WriteOutput(path, SiteSwitchesText(kept));
    if (!allow)
        std::printf("%s and its subdomains are filtered again (%s)\n", site.c_str(), path.c_str());
    else if (args.Has("--sizes"))
        std::printf("%s and its subdomains: no removal by size (%s)\n", site.c_str(), path.c_str());
    else
        std::printf("%s and its subdomains: filtering off (%s)\n", site.c_str(), path.c_str());
    return EXIT_OK;
}

}  // namespace host
}  // namespace vantrel
