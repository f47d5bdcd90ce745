// The host's vantrel commands: run the installed ad filter module on pages, requests and scripts,
// list its rules and convert EasyList filter lists into the registry text the rules are installed
// from. The command's entry point and dispatch are in app/.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "command_line.h"
#include "easylist_import.h"
#include "element_hiding.h"
#include "filter_module.h"
#include "host_objects.h"
#include "html_decomposer.h"
#include "request_subject.h"
#include "rules_install.h"
#include "site_switches.h"
#include "vantrel_commands.h"
#include "base/site_of_host.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace host {

// The options named here and the list CommandPage gives to Arguments have to change together, and
// the names of the checks have to match FeatureNumber.
const char* const kPageHelp =
    "usage: vantrel page FILE|- [--url URL] [--feature F]... [--no-feature F]...\n"
    "                    [--option NAME[=VALUE]]... [-o OUT] [--module PATH]\n"
    "\n"
    "Filters one page (FILE, or standard input for -) with the installed rules. The filtered page\n"
    "goes to OUT or standard output; every blocked item (feature, element, rule) is reported on\n"
    "standard error.\n"
    "  --url URL          the page's address: its host selects the site rules, relative\n"
    "                     addresses are resolved against it\n"
    "  --feature F        switch one of the page filter's checks on: sizes (or 304: images and\n"
    "                     frames of banner sizes), addresses (305: elements that link to ads),\n"
    "                     popups (307: pop-up windows), onload (308: let the page open windows\n"
    "                     again once it has loaded); without any, the site's switch of 'vantrel\n"
    "                     allow' decides: all four, all but sizes for a 'no-sizes' site, none for\n"
    "                     an allowed one; --feature 0 switches all off\n"
    "  --no-feature F     keep check F off on this page even where it is switched on\n"
    "  --option NAME=V    a named document option, e.g. --option HTMLDebugComments\n"
    "Pages larger than 4 MiB, nested deeper than 512 elements, with more than 1,048,576 elements\n"
    "or with a tag of more than 256 attributes pass unfiltered, with a note in the report.\n";

// The first form asks the module's request filter and can save its response. The other two go
// through CommandJudgeRequests, which asks for a verdict and its rule only.
const char* const kRequestHelp =
    "usage: vantrel request URL [--method M] [--no-blocking] [-o OUT] [--module PATH]\n"
    "       vantrel request URL --kind KIND [--page URL|HOST] [--module PATH]\n"
    "       vantrel request --tsv FILE [--page URL|HOST] [--module PATH]\n"
    "\n"
    "Asks the request filter about one http(s) request. Prints 'blocked' or 'passed' on standard\n"
    "output and the module's report on standard error; a blocked request's response (the module's\n"
    "header and transparent image) is saved to OUT.\n"
    "  --method M      the request method (GET)\n"
    "  --no-blocking   ask as the proxy does with --no-block-images: the answer must be 'passed'\n"
    "With --kind (script, image, subdocument, stylesheet, xmlhttprequest, ping, media, font, object,\n"
    "other; also xhr, fetch, beacon) the module judges the request as the proxy asks it, by the rules\n"
    "of the page given with --page (its site rules first; third-party when the request's host is\n"
    "another site's; without --page an unknown page, counted as third-party), and prints 'blocked',\n"
    "'allowed' (an allow entry decided) or 'passed', with the deciding rule on standard error.\n"
    "--tsv asks the same for every line KIND<TAB>HOST<TAB>PATH[<TAB>...] of FILE ('#' lines skipped)\n"
    "and prints one line each: KIND<TAB>HOST<TAB>PATH<TAB>blocked|allowed|passed<TAB>RULE.\n";

// The two types correspond to the two pairs of feature numbers in CommandScan.
const char* const kScanHelp =
    "usage: vantrel scan FILE|- [--type 1|2] [--url URL] [--option NAME[=VALUE]]... [--module PATH]\n"
    "\n"
    "Looks for ads in one script text, as the proxy does for the scripts of pages: ad addresses in\n"
    "its strings and width and height pairs of banner sizes. Prints 'ad found [N] TEXT' (N is the\n"
    "check that found it) or 'no ad found'. --type picks one of the two kinds of script the filter\n"
    "knows, each with its own switches for the two checks (1, the default, or 2).\n";

// The forms add, remove, update and install are handed on by CommandRules before this text comes
// into use.
const char* const kRulesHelp =
    "usage: vantrel rules [--all | --summary | --site NAME] [--module PATH]\n"
    "       vantrel rules add URL|FILE | remove NAME | update [NAME...] | install FILE\n"
    "       ('vantrel rules add --help' and so on)\n"
    "\n"
    "Reloads the module's rules and prints a summary: each subscribed filter list with its source,\n"
    "its counts of rules and patterns, its version and when it last changed and was checked; your\n"
    "own rules (my-rules.txt in the config folder, Adblock Plus syntax, layered on top of the lists);\n"
    "and the patterns, sizes and sites installed. --all lists every site with its patterns (block or\n"
    "allow) and ad sizes; --summary one line per site. --site NAME shows what a page of the host NAME\n"
    "gets: the site whose rules it uses, those rules, how many default patterns follow them, and its\n"
    "per-site switch.\n";

// The first form is answered by CommandProxyStats. The second loads the module into this process
// and counts what it filters here, so its numbers are not those of a running proxy.
const char* const kStatsHelp =
    "usage: vantrel stats [--json] [--recent N]   (the running proxy's counts: 'vantrel stats --help')\n"
    "       vantrel stats [--page FILE]... [--url URL] [--request URL]... [--link URL]... [--reset]\n"
    "                     [--module PATH]\n"
    "\n"
    "With pages, requests or links: reloads the rules, filters the given pages and requests without output, then runs the\n"
    "statistics command and prints the count of blocked items (reset first with --reset) and the\n"
    "module's count of live objects. --url is the address of the pages. --link asks the module's\n"
    "link image cache which page and image it recorded for a link URL (as resolved on its page).\n";

// --site changes only the registry text; the element-hiding store is built from the list alone.
const char* const kImportHelp =
    "usage: vantrel import-easylist FILE [--site NAME] [--explain] [-o OUT] [--elemhide OUT]\n"
    "\n"
    "Converts an Adblock Plus filter list (EasyList syntax) into registry text. Rules for every site\n"
    "go to the site NAME ((Defaults) unless given; the defaults also get the common banner sizes);\n"
    "$domain= rules go to those sites' own rules. ||host^ becomes host/, @@ exceptions become allow\n"
    "entries ahead of the rules they override, @@||site^$document allows the whole site; the types\n"
    "($script, $image, $~image, $xmlhttprequest, ...) and $third-party or $~third-party are kept as\n"
    "the pattern's limits, after it in its name (\"/ad.js $script,third-party\"). Rules the module\n"
    "cannot honour without blocking more than they ask are dropped. The counts of kept and dropped\n"
    "rules by reason go to standard error; --explain lists every dropped rule with its reason.\n"
    "A file that is not a filter list (markup, or no [Adblock or ! header and mostly lines that are\n"
    "no rule) is refused with exit code 6. The output is written whole or not at all.\n"
    "--elemhide OUT also writes the list's element-hiding rules (##, #@#, $generichide, $elemhide)\n"
    "in the store the proxy reads ('rules install' puts it beside the registry file by itself).\n";

namespace {

// Loads the module and reloads its rules from the installation, failing clearly when there is no
// installation or no rule in it.
void OpenFilter(const Arguments& args, FilterModule* module, std::vector<SiteRules>* rules = nullptr,
                std::string* installDir = nullptr) {
    // Callers go on without testing a result, so Fail must not return.
    std::string error;
    if (!LoadInstalledModule(module, args.Last("--module"), &error))
        Fail(EXIT_INSTALL, "the filter module is not installed: " + error + " (use --module PATH; " +
                               DescribeLookup(FindRegistryFile()) + ")");

    module->Control()->Reload();

    std::string dir;
    // error serves again below; text from the module lookup must not turn up in a message about
    // the rules.
    error.clear();
    bool present = false;
    bool read = false;
    // A caller that wants the rules gets them all read, and one site with a pattern or a size
    // makes the set present. Other callers only ask whether rules exist.
    if (rules != nullptr) {
        read = ReadInstalledRules(rules, installDir ? installDir : &dir, &error);
        for (const SiteRules& s : *rules) present = present || !s.patterns.empty() || !s.sizes.empty();
    } else {
        read = InstalledRulesPresent(installDir ? installDir : &dir, &present, &error);
    }
    // The failed read is tested first: it can leave present false, and the user would then hear of
    // an empty rule set when in truth none could be read.
    if (!read)
        Fail(EXIT_INSTALL, "no installation to read the rules from: " + error + " (" + DescribeLookup(FindRegistryFile()) + ")");
    if (!present) Fail(EXIT_NO_RULES, "the installed rule set is empty: no site has patterns or sizes");
}

// A check by its name in the help, or by its number.
int32_t FeatureNumber(const std::string& option, const std::string& text) {
    if (text == "sizes") return FEATURE_SIZE_CHECK;
    if (text == "addresses") return FEATURE_URL_CHECK;
    if (text == "popups") return FEATURE_BLOCK_POPUPS;
    if (text == "onload") return FEATURE_RESTORE_ONLOAD;
    // Everything else is handed to ParseInt as a number. 0 gets through as well;
    // ApplyDocumentArguments gives it its meaning.
    return ParseInt(option, text);
}

// The order decides who wins. Given --feature options replace the defaults as a whole, and
// --no-feature comes after both, so "--feature sizes --no-feature sizes" leaves the size check
// off. The --option values come last and are set over those the caller set before.
void ApplyDocumentArguments(const Arguments& args, DocumentContext* context, const std::vector<int32_t>& defaults) {
    if (args.Has("--url")) {
        std::string url = args.Last("--url"), host, path;
        // The split only checks the address; the context gets the whole URL.
        if (!SplitHttpUrl(url, &host, &path)) args.Usage("not an http or https URL: " + url);
        context->SetPageUrl(url);
    }
    std::vector<std::string> features = args.All("--feature");
    if (features.empty())
        for (int32_t f : defaults) context->EnableFeature(f);
    for (const std::string& f : features) {
        // "--feature 0" switches nothing on, but it makes the list non-empty, so the defaults
        // above are skipped and all checks stay off.
        int32_t id = FeatureNumber("--feature", f);
        if (id != 0) context->EnableFeature(id);
    }
    for (const std::string& f : args.All("--no-feature")) context->DisableFeature(FeatureNumber("--no-feature", f));
    for (const std::string& o : args.All("--option")) {
        // The first '=' splits, so "A=b=c" sets A to "b=c". Without one, eq is npos, the whole
        // text is the name and the value is empty.
        size_t eq = o.find('=');
        if (eq == 0 || o.empty()) args.Usage("--option wants NAME or NAME=VALUE");
        context->SetOption(o.substr(0, eq), eq == std::string::npos ? std::string() : o.substr(eq + 1));
    }
}

// Gives back the reference taken with AddRef before the module saw the context. The callers hold
// the context as a local variable, so a reference the module still keeps would outlive the object;
// the warning makes that visible.
void ReleaseContext(DocumentContext* context) {
    if (context->Release() != 0)
        std::fprintf(stderr, "vantrel: warning: the module kept %d reference(s) to the document context\n",
                     static_cast<int>(context->References()));
}

PageResult FilterOnePage(FilterModule& module, DocumentContext& context, const std::string& page) {
    IElementHandler* handler = nullptr;
    int32_t r = module.Html()->CreateHtmlFilter(&handler);
    if (static_cast<ResultCode>(r) != RESULT_OK || handler == nullptr)
        Fail(EXIT_MODULE, "the module did not create an HTML filter");
    // This reference of the command's own keeps the count above zero while the module adds and
    // drops its own.
    context.AddRef();
    PageResult result = FilterPage(handler, &context, page.data(), page.size());
    // The handler goes first, so that references it holds to the context are gone when
    // ReleaseContext looks at the count.
    handler->Release();
    ReleaseContext(&context);
    return result;
}

}  // namespace

int CommandPage(int argc, char** argv) {
    Arguments args(argc, argv, 2, kPageHelp, {"--url", "--feature", "--no-feature", "--option", "-o", "--module"}, {});
    std::string input = args.Positional(1, "one page file (or - for standard input)");
    std::string page = ReadInputOrFail(input);
    DocumentContext context;
    std::string pageHost, pagePath;
    // The result is not tested here, since ApplyDocumentArguments splits the same URL again and
    // refuses a bad one. Without --url the host stays empty, which matches no switch, so the page
    // gets all four checks.
    if (args.Has("--url")) SplitHttpUrl(args.Last("--url"), &pageHost, &pagePath);
    // The site's own options first: an --option of the command line has the last word.
    for (const auto& o : DocumentOptionsFor(pageHost)) context.SetOption(o.first, o.second);
    ApplyDocumentArguments(args, &context, DocumentFeaturesFor(pageHost));
    // Declared after context and so destroyed before it: the context still exists while the module
    // is taken down. The arguments are checked by now, so a wrong one is reported without loading
    // the module.
    FilterModule module;
    OpenFilter(args, &module);
    PageResult result = FilterOnePage(module, context, page);
    std::string out = args.Last("-o");
    WriteOutput(out, result.output);
    // The report goes to standard error, which leaves standard output to the filtered page alone.
    std::string report = FormatReport(context.Reports());
    if (!result.note.empty()) report += "note: " + result.note + "\n";
    std::fputs(report.c_str(), stderr);
    std::fprintf(stderr, "vantrel: %zu item(s) blocked, %zu element(s) removed, %zu text(s) inserted; "
                         "filtered page (%zu bytes) written to %s\n",
                 context.Reports().size(), result.removed, result.inserted, result.output.size(),
                 out.empty() || out == "-" ? "standard output" : out.c_str());
    return EXIT_OK;
}

// Answers other than blocked and allowed read as "passed", the case without a matching entry
// included.
const char* VerdictWord(const RequestVerdict& v) {
    return v.answer == JUDGE_BLOCKED ? "blocked" : v.answer == JUDGE_ALLOWED ? "allowed" : "passed";
}

// A page given as a URL or a bare host.
std::string PageHostArgument(const Arguments& args) {
    // An empty host stands for an unknown page, which the judge in CommandJudgeRequests counts as
    // third-party.
    if (!args.Has("--page")) return std::string();
    std::string page = args.Last("--page"), host, path;
    if (SplitHttpUrl(page, &host, &path)) return FoldAscii(host);
    host = NormalizeSiteName(page);
    if (host.empty()) args.Usage("--page wants a page URL or a host name, not '" + page + "'");
    return host;
}

int CommandJudgeRequests(const Arguments& args) {
    const std::string pageHost = PageHostArgument(args);
    FilterModule module;
    OpenFilter(args, &module);
    // Tested once before the first question, as both forms below need this interface.
    if (module.Judge() == nullptr) Fail(EXIT_MODULE, "the module has no request question (IRequestJudge)");
    // An allowed site's requests pass unfiltered, as its pages do.
    const bool pageAllowed = !pageHost.empty() && DocumentFeaturesFor(pageHost).empty();
    // Both forms ask through this one function, so a line of --tsv and a single --kind request get
    // the same treatment. For an allowed page it answers with a default verdict and does not ask
    // the module.
    auto judge = [&](int32_t kind, const std::string& host, const std::string& path) {
        if (pageAllowed) return RequestVerdict();
        const bool third = pageHost.empty() || ThirdPartyHosts(host, pageHost);
        return module.JudgeRequest(host, path, kind, pageHost, third);
    };
    if (args.Has("--tsv")) {
        args.Positional(0, "no URL besides --tsv FILE");
        const std::string text = ReadInputOrFail(args.Last("--tsv"));
        std::string out;
        for (size_t pos = 0; pos < text.size();) {
            size_t eol = text.find('\n', pos);
            // A last line without a line feed ends at the end of the text; pos then becomes size +
            // 1 and the loop stops.
            if (eol == std::string::npos) eol = text.size();
            std::string line = text.substr(pos, eol - pos);
            pos = eol + 1;
            // Files with CRLF line ends would otherwise carry the '\r' into the path or a later
            // column.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const size_t a = line.find('\t');
            // Without a first tab b becomes npos too, so the one test below catches lines with no
            // tab and with a single one.
            const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
            // The answers are gathered in out and written after the loop, so a malformed line ends
            // the command with none of them printed.
            if (b == std::string::npos) Fail(EXIT_USAGE, "not KIND<TAB>HOST<TAB>PATH: " + line);
            const size_t c = line.find('\t', b + 1);
            const std::string type = line.substr(0, a), host = line.substr(a + 1, b - a - 1);
            // For script<TAB>ads.example<TAB>/a.js<TAB>x the tabs are at a = 6, b = 18 and c = 24:
            // the host is the 11 characters from 7, the path the 5 from 19. Without a third tab
            // the path runs to the end of the line.
            const std::string path = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
            const int32_t kind = RequestKindNamed(type);
            // An unknown kind is judged as "other" here, so one strange word does not stop a long
            // file; the output keeps the word as it was given. The single form below refuses it.
            const RequestVerdict v = judge(kind < 0 ? REQUEST_KIND_OTHER : kind, host, path);
            out += type + "\t" + host + "\t" + path + "\t" + VerdictWord(v) + "\t" + v.rule + "\n";
        }
        WriteOutput("", out);
        return EXIT_OK;
    }
    const std::string url = args.Positional(1, "one URL");
    std::string host, path;
    if (!SplitHttpUrl(url, &host, &path)) args.Usage("not an http or https URL: " + url);
    const int32_t kind = RequestKindNamed(args.Last("--kind"));
    if (kind < 0) args.Usage("--kind wants a request kind (script, image, xmlhttprequest, ...), not '" + args.Last("--kind") + "'");
    const RequestVerdict v = judge(kind, host, path);
    if (v.answer != JUDGE_NO_MATCH)
        std::fprintf(stderr, "%s [%s] request %s%s  rule \"%s\"\n", VerdictWord(v), RequestKindName(kind), host.c_str(),
                     path.c_str(), v.rule.c_str());
    std::printf("%s\n", VerdictWord(v));
    // The exit code says that the question was answered; the verdict is in the printed word alone.
    return EXIT_OK;
}

int CommandRequest(int argc, char** argv) {
    Arguments args(argc, argv, 2, kRequestHelp, {"--method", "-o", "--module", "--kind", "--page", "--tsv"},
                   {"--no-blocking"});
    if (args.Has("--kind") || args.Has("--tsv") || args.Has("--page")) {
        // Options of the other form are refused, since ignoring them would make the user believe
        // they had counted.
        if (args.Has("--method") || args.Has("--no-blocking") || args.Has("-o"))
            args.Usage("--method, --no-blocking and -o are the image filter's; --kind, --page and --tsv the request question's");
        // --page alone chooses neither form: without a kind there is no question to ask about the
        // page.
        if (args.Has("--page") && !args.Has("--kind") && !args.Has("--tsv")) args.Usage("--page wants --kind or --tsv");
        return CommandJudgeRequests(args);
    }
    std::string url = args.Positional(1, "one URL");
    std::string host, path;
    if (!SplitHttpUrl(url, &host, &path)) args.Usage("not an http or https URL: " + url);
    FilterModule module;
    OpenFilter(args, &module);
    ProxyRequest request(RequestHostField(host), path, args.Last("--method", "GET"));
    // An allowed site's requests pass unfiltered.
    const bool allowed = DocumentFeaturesFor(host).empty();
    // The condition covers both reasons, as || binds tighter than the ?: operator. The module is
    // asked even with the option at 0, and its decision is what gets printed.
    request.Options().SetOption(REQUEST_FEATURE_ID, args.Has("--no-blocking") || allowed ? 0 : 1);
    ProxyConnection connection;
    int32_t decision = module.Requests()->FilterRequest(&connection, 0, &request);
    for (const RequestReport& r : request.Reports())
        std::fprintf(stderr, "blocked [%d] request %s%s  rule \"%s\"\n", static_cast<int>(r.feature), host.c_str(),
                     path.c_str(), r.pattern.c_str());
    // The module has written its own response into connection, which is what "blocked" means here.
    if (decision == FILTER_ANSWERED) {
        std::printf("blocked\n");
        // Standard output may be buffered; the flush keeps the verdict ahead of the byte count
        // when both streams end in one place.
        std::fflush(stdout);
        std::fprintf(stderr, "vantrel: the module answered with %zu bytes in %d write(s)\n",
                     connection.Writer().Bytes().size(), static_cast<int>(connection.Writer().Writes()));
        if (args.Has("-o")) WriteOutput(args.Last("-o"), connection.Writer().Bytes());
    } else if (decision == FILTER_PASS) {
        std::printf("passed\n");
    } else {
        // A decision outside the two known ones is a failure and is not passed off as a verdict.
        Fail(EXIT_MODULE, "the request filter answered an unknown decision " + std::to_string(decision));
    }
    return EXIT_OK;
}

int CommandScan(int argc, char** argv) {
    Arguments args(argc, argv, 2, kScanHelp, {"--type", "--url", "--option", "--module"}, {});
    std::string input = args.Positional(1, "one script file (or - for standard input)");
    int32_t type = args.Has("--type") ? ParseInt("--type", args.Last("--type")) : SCRIPT_TYPE_1;
    std::string text = ReadInputOrFail(input);
    DocumentContext context;
    // The scan has no --feature option, so these defaults decide. Another type number leaves the
    // list empty, and then no check is switched on.
    std::vector<int32_t> features;
    if (type == SCRIPT_TYPE_1) features = {102, 103};
    if (type == SCRIPT_TYPE_2) features = {202, 203};
    ApplyDocumentArguments(args, &context, features);
    FilterModule module;
    OpenFilter(args, &module);
    IScriptScanner* scanner = nullptr;
    int32_t r = module.Scripts()->CreateScriptScanner(&scanner);
    if (static_cast<ResultCode>(r) != RESULT_OK || scanner == nullptr)
        Fail(EXIT_MODULE, "the module did not create a script scanner");
    context.AddRef();
    scanner->Initialize(&context, type);
    // ScanScript takes an int32_t. The cap at 2147483647 keeps a larger size from turning into a
    // wrong or negative length.
    int32_t length = text.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(text.size());
    scanner->ScanScript(text.data(), length);
    int32_t feature = 0;
    const char* found = nullptr;
    // found is printed before the scanner is released, as the text may belong to it.
    if (scanner->GetScanResult(&feature, &found))
        std::printf("ad found [%d] %s\n", static_cast<int>(feature), found ? found : "");
    else
        std::printf("no ad found\n");
    // The scanner goes before the context, as it may hold a reference that ReleaseContext would
    // otherwise report.
    scanner->Release();
    ReleaseContext(&context);
    return EXIT_OK;
}

int CommandRules(int argc, char** argv) {
    // The subcommands have to be picked out first: the parsing below accepts no plain words and
    // would refuse them.
    if (argc > 2 && std::string(argv[2]) == "install") return CommandRulesInstall(argc, argv);
    if (argc > 2 && std::string(argv[2]) == "update") return CommandRulesUpdate(argc, argv);
    if (argc > 2 && std::string(argv[2]) == "add") return CommandRulesAdd(argc, argv);
    if (argc > 2 && std::string(argv[2]) == "remove") return CommandRulesRemove(argc, argv);
    Arguments args(argc, argv, 2, kRulesHelp, {"--module", "--site"}, {"--summary", "--all"});
    args.Positional(0, "no arguments");
    std::string host = args.Has("--site") ? NormalizeSiteName(args.Last("--site")) : std::string();
    if (args.Has("--site") && host.empty()) args.Usage("--site wants a host name, not '" + args.Last("--site") + "'");
    FilterModule module;
    std::vector<SiteRules> sites;
    std::string dir;
    // Passing sites makes OpenFilter read the full rules; the listing comes from them and not from
    // the module's memory.
    OpenFilter(args, &module, &sites, &dir);
    std::string out = "installation: " + dir + "\n";
    if (!host.empty()) {
        // The site the module selects: the host itself, else its nearest parent that names a site.
        const SiteRules* selected = nullptr;
        const SiteRules* defaults = nullptr;
        for (const SiteRules& site : sites)
            if (FoldAscii(site.name) == "(defaults)") defaults = &site;
        // Drops one label from the left in each round: "a.shop.example", "shop.example",
        // "example", then no dot is left and the search ends. The defaults cannot be hit by
        // accident, since NormalizeSiteName lets no parenthesis through. Of several sites with the
        // same name the last is taken.
        for (std::string name = host; selected == nullptr;) {
            for (const SiteRules& site : sites)
                if (FoldAscii(site.name) == name) selected = &site;
            size_t dot = name.find('.');
            if (dot == std::string::npos) break;
            name.erase(0, dot + 1);
        }
        std::vector<int32_t> features = DocumentFeaturesFor(host);
        bool sizesAll = false;
        for (const auto& o : DocumentOptionsFor(host)) sizesAll = sizesAll || o.first == OPTION_SIZES_ALL;
        // The switch is worked out from what the page would get: no features mean "off", a list
        // that does not begin with the size check means "no-sizes". The test for an empty list has
        // to come first, because front() needs an element.
        out += "host " + host + ": per-site switch " +
               (features.empty()                         ? std::string("off (no filtering)")
                : features.front() != FEATURE_SIZE_CHECK ? std::string("no-sizes")
                : sizesAll                               ? std::string("sizes-all")
                                                         : std::string("none")) +
               "\n";
        if (selected == nullptr) {
            out += "host " + host + ": no site rules of its own\n";
        } else {
            out += "host " + host + ": the rules of site " + selected->name + ", " +
                   std::to_string(selected->patterns.size()) + " patterns, tested first\n";
            // A value of 1 blocks and others allow. With --summary the counts are given without
            // the patterns.
            if (!args.Has("--summary"))
                for (const SitePattern& p : selected->patterns)
                    out += (p.value == 1 ? "  block " : "  allow ") + (p.pattern.empty() ? "(everything)" : p.pattern) + "\n";
        }
        // defaults stays null when the installation has no such site, and both counts then read 0.
        out += "then the defaults: " + std::to_string(defaults ? defaults->patterns.size() : 0) + " patterns, " +
               std::to_string(defaults ? defaults->sizes.size() : 0) + " sizes\n";
        WriteOutput("", out);
        return EXIT_OK;
    }
    // Without an option there are only totals, over all sites with the defaults among them.
    if (!args.Has("--all") && !args.Has("--summary")) {
        size_t patterns = 0, sizes = 0;
        for (const SiteRules& site : sites) {
            patterns += site.patterns.size();
            sizes += site.sizes.size();
        }
        out += ListsSummaryText() + "installed: " + std::to_string(patterns) + " patterns, " + std::to_string(sizes) +
               " sizes, " + std::to_string(sites.size()) + " sites ('vantrel rules --all' lists them)\n";
        WriteOutput("", out);
        return EXIT_OK;
    }
    for (const SiteRules& site : sites) {
        size_t block = 0;
        // Counts by the same test as the lines below, so the block and allow numbers agree with
        // the listing.
        for (const SitePattern& p : site.patterns) block += p.value == 1 ? 1 : 0;
        out += "site " + site.name + ": " + std::to_string(site.patterns.size()) + " patterns (" +
               std::to_string(block) + " block, " + std::to_string(site.patterns.size() - block) + " allow), " +
               std::to_string(site.sizes.size()) + " sizes\n";
        // When --all is given too, --summary wins.
        if (args.Has("--summary")) continue;
        for (const SitePattern& p : site.patterns) out += (p.value == 1 ? "  block " : "  allow ") + p.pattern + "\n";
        for (const std::string& s : site.sizes) out += "  size  " + s + "\n";
    }
    WriteOutput("", out);
    return EXIT_OK;
}

int CommandStats(int argc, char** argv) {
    // Decided before the parsing below, whose option list does not know the running proxy's
    // options --json and --recent.
    if (IsProxyStatsCall(argc, argv)) return CommandProxyStats(argc, argv);
    Arguments args(argc, argv, 2, kStatsHelp, {"--page", "--url", "--request", "--link", "--module"}, {"--reset"});
    args.Positional(0, "no arguments besides the options");
    FilterModule module;
    OpenFilter(args, &module);
    for (const std::string& file : args.All("--page")) {
        std::string page = ReadInputOrFail(file);
        DocumentContext context;
        // All four checks are on, whatever the site's switch says, and the same --url applies to
        // each page.
        ApplyDocumentArguments(args, &context, {FEATURE_SIZE_CHECK, FEATURE_URL_CHECK, FEATURE_BLOCK_POPUPS,
                                                FEATURE_RESTORE_ONLOAD});
        // The filtered page is dropped; the run matters only for what the module counts and
        // records.
        FilterOnePage(module, context, page);
    }
    for (const std::string& url : args.All("--request")) {
        std::string host, path;
        if (!SplitHttpUrl(url, &host, &path)) args.Usage("not an http or https URL: " + url);
        ProxyRequest request(RequestHostField(host), path, "GET");
        // Blocking is on here without a look at the switches, so a request to an allowed site can
        // be counted as well.
        request.Options().SetOption(REQUEST_FEATURE_ID, 1);
        ProxyConnection connection;
        module.Requests()->FilterRequest(&connection, 0, &request);
    }
    // Sent after the pages and requests, so that the count includes them.
    FilterCommand command(COMMAND_STATISTICS);
    command.SetNumber(PROP_RESET_COUNT, args.Has("--reset") ? 1 : 0);
    module.Control()->ExecuteCommand(&command);
    int32_t blocked = 0;
    // Without this test a missing answer would be printed as a true count of 0.
    if (!command.Number(PROP_BLOCKED_COUNT, &blocked)) Fail(EXIT_MODULE, "the statistics command wrote no count");
    std::printf("blocked items: %d\nlive objects: %d\n", static_cast<int>(blocked),
                static_cast<int>(module.ObjectCount()));
    for (const std::string& link : args.All("--link")) {
        // The queries come after the pages, so links recorded while filtering them can be found.
        FilterCommand query(COMMAND_LINK_QUERY);
        query.SetText(PROP_LINK_URL, link);
        std::string host, image;
        // The order matters: the two texts are read only after the command succeeded, and all
        // three have to succeed for the link to count as recorded.
        if (module.Control()->ExecuteCommand(&query) && query.Text(PROP_PAGE_HOST, &host) &&
            query.Text(PROP_IMAGE_URL, &image))
            std::printf("link %s: page %s, image %s\n", link.c_str(), host.c_str(), image.c_str());
        else
            std::printf("link %s: not recorded\n", link.c_str());
    }
    return EXIT_OK;
}

int CommandImport(int argc, char** argv) {
    Arguments args(argc, argv, 2, kImportHelp, {"--site", "-o", "--elemhide"}, {"--explain"});
    std::string input = args.Positional(1, "one filter list file (or - for standard input)");
    std::string site = args.Last("--site", kDefaultsSite);
    // The name becomes part of the registry text, where backslashes, brackets and line breaks have
    // a meaning of their own; such a name could end up as a different key.
    if (site.empty() || site.size() > kMaxSiteNameLength || site.find_first_of("\\[]\r\n") != std::string::npos ||
        !StorableText(site))
        args.Usage("--site wants a plain site name");
    std::string list = ReadInputOrFail(input);
    ImportResult result = ConvertFilterList(list, site);
    // Asked before the first output, so a file that is no list leaves an existing output file
    // untouched.
    std::string notList = result.NotAListReason();
    if (!notList.empty())
        Fail(EXIT_NOT_A_LIST, (input == "-" ? std::string("standard input") : input) + " is not a filter list: " +
                                  notList + "; nothing written");
    // Printed before the test for usable rules, so that a user whose rules were all dropped still
    // learns why.
    if (args.Has("--explain")) std::fputs(ExplainText(result).c_str(), stderr);
    std::fprintf(stderr, "vantrel: %s", SummaryText(result).c_str());
    // This also ends the run for a list that holds nothing but element-hiding rules, so no
    // --elemhide file is written for it.
    if (result.PatternCount() == 0) Fail(EXIT_NO_RULES, "the list holds no rule the module can use; nothing written");
    WriteOutput(args.Last("-o"), RegistryText(result));
    if (args.Has("--elemhide")) {
        // Built from the list's own text, as result is not used for it.
        ElementHidingStore hiding = BuildElementHiding({list});
        std::fprintf(stderr, "vantrel: %s", hiding.Summary().c_str());
        WriteOutput(args.Last("--elemhide"), hiding.Text());
    }
    return EXIT_OK;
}

}  // namespace host
}  // namespace vantrel
