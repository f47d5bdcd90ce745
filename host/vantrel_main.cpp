// vantrel: runs the installed ad filter module on pages, requests and scripts, lists its rules and
// converts EasyList filter lists into the registry text the rules are installed from.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "easylist_import.h"
#include "filter_module.h"
#include "host_objects.h"
#include "html_decomposer.h"
#include "vantrel/abi.h"
#if defined(VANTREL_HAVE_PROXY)
#include "proxy_command.h"
#endif
#if VANTREL_HAS_TLS
#include "ca_command.h"
#endif

using namespace vantrel;
using namespace vantrel::host;

namespace {

// Runs one vantrel subcommand and turns its outcome into the process exit code. main picks the
// command from argv[1]; the commands here parse their options with Arguments, and all but the
// import then use OpenFilter to load the module and check that rules are installed. Pages and
// scripts go to the module through a DocumentContext, requests through a ProxyRequest and a
// ProxyConnection. Errors print their message where they are found and throw Failure, which main
// catches. Results go to standard output or a file, reports and errors to standard error.
enum ExitCode {
    EXIT_OK = 0,
    EXIT_USAGE = 1,      // unknown command or option, bad value, bad URL
    EXIT_INPUT = 2,      // a file that cannot be read or written
    EXIT_INSTALL = 3,    // no module, no installation directory, no settings module
    EXIT_NO_RULES = 4,   // the installed rule set is empty
    EXIT_MODULE = 5,     // the module failed an operation the host relies on
};

// Printed to standard output when help is asked for, and to standard error when the command is
// missing or unknown. The last line of the text repeats the ExitCode values, so a new code has to
// be added in both places.
const char* const kUsage =
    "usage: vantrel COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  page FILE|-          filter an HTML page with the installed rules\n"
    "  request URL          the request filter's decision for one request\n"
    "  scan FILE|-          the script scanner's answer for one script text\n"
    "  rules                reload and list the installed sites, patterns and sizes\n"
    "  stats                the module's count of blocked items\n"
    "  import-easylist FILE convert an Adblock Plus filter list into registry text\n"
    "  proxy                run the filtering HTTP proxy (Linux)\n"
#if VANTREL_HAS_TLS
    "  ca init|show|export  the local CA of the proxy's HTTPS inspection\n"
#endif
    "\n"
    "'vantrel COMMAND --help' describes each command. Every command but import-easylist loads the\n"
    "filter module: --module PATH, else $VANTREL_MODULE, else the module installed beside vantrel.\n"
    "The rules come from the registry (on Linux the file named by $QUORVANE_REGISTRY).\n"
    "Exit codes: 0 done, 1 usage, 2 file error, 3 not installed, 4 no rules, 5 module failure.\n";

// The default features named in this text are set in CommandPage, in the list it hands to
// ApplyDocumentArguments. Nothing ties the two together, so change them as a pair.
const char* const kPageHelp =
    "usage: vantrel page FILE|- [--url URL] [--feature N]... [--no-feature N]...\n"
    "                    [--option NAME[=VALUE]]... [-o OUT] [--module PATH]\n"
    "\n"
    "Filters one page (FILE, or standard input for -) with the installed rules. The filtered page\n"
    "goes to OUT or standard output; every blocked item (feature, element, rule) is reported on\n"
    "standard error.\n"
    "  --url URL          the page's address: its host selects the site rules, relative\n"
    "                     addresses are resolved against it\n"
    "  --feature N        switch feature N on; without any, 304 305 307 308 are on (sizes,\n"
    "                     addresses, pop-up blocking, window.open back after load); --feature 0\n"
    "                     switches them all off\n"
    "  --no-feature N     put feature N in the document's exception mask\n"
    "  --option NAME=V    a named document option, e.g. --option HTMLDebugComments\n"
    "Pages larger than 4 MiB, nested deeper than 512 elements, with more than 1,048,576 elements\n"
    "or with a tag of more than 256 attributes pass unfiltered, with a note in the report.\n";

const char* const kRequestHelp =
    "usage: vantrel request URL [--method M] [--no-blocking] [-o OUT] [--module PATH]\n"
    "\n"
    "Asks the request filter about one http(s) request. Prints 'blocked' or 'passed' on standard\n"
    "output and the module's report on standard error; a blocked request's response (the module's\n"
    "header and transparent image) is saved to OUT.\n"
    "  --method M      the request method (GET)\n"
    "  --no-blocking   request option 12 off: the filter must let everything pass\n";

// The feature pairs per type are repeated from CommandScan, which holds the numbers that take
// effect.
const char* const kScanHelp =
    "usage: vantrel scan FILE|- [--type 1|2] [--url URL] [--option NAME[=VALUE]]... [--module PATH]\n"
    "\n"
    "Hands one script text to the script scanner and prints its answer: 'ad found [feature] TEXT'\n"
    "or 'no ad found'. Type 1 switches features 102 and 103 on, type 2 features 202 and 203.\n";

const char* const kRulesHelp =
    "usage: vantrel rules [--summary] [--module PATH]\n"
    "\n"
    "Reloads the module's rules and lists what the settings module holds for it: every site with\n"
    "its patterns (block or allow) and ad sizes. --summary prints one line per site.\n";

const char* const kStatsHelp =
    "usage: vantrel stats [--page FILE]... [--url URL] [--request URL]... [--link URL]... [--reset]\n"
    "                     [--module PATH]\n"
    "\n"
    "Reloads the rules, filters the given pages and requests without output, then runs the\n"
    "statistics command and prints the count of blocked items (reset first with --reset) and the\n"
    "module's count of live objects. --url is the address of the pages. --link asks the module's\n"
    "link image cache which page and image it recorded for a link URL (as resolved on its page).\n";

const char* const kImportHelp =
    "usage: vantrel import-easylist FILE [--site NAME] [-o OUT]\n"
    "\n"
    "Converts an Adblock Plus filter list (EasyList syntax) into registry text for the site NAME\n"
    "((Defaults) unless given; the defaults also get the common banner sizes). Network rules that\n"
    "mean a plain substring (||host^, ||host/path, |text, plain text, and their @@ exceptions) become\n"
    "patterns in list order; every other rule is skipped and counted by reason on standard error.\n";

// Thrown to end a command from any depth. Unlike a call to exit(), it unwinds the stack, so the
// module, contexts and strings of the running command are destroyed before main returns the code.
// It carries no text because the thrower has already printed it.
struct Failure {
    int code;
};

// Being noreturn, it lets callers go on without an else after a failed check.
[[noreturn]] void Fail(int code, const std::string& message) {
    std::fprintf(stderr, "vantrel: %s\n", message.c_str());
    throw Failure{code};
}

// Appends to content rather than replacing it, so callers pass an empty string. On a read error it
// answers false, but content may already hold the part read before it.
bool ReadInput(const std::string& name, std::string* content) {
    FILE* f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content->append(buffer, n);
    // fread answers 0 both at the end of the file and on an error, so the stream's error flag has
    // to tell them apart. It must be read before fclose, after which f is invalid.
    bool ok = !std::ferror(f);
    // Standard input was not opened here, so it is left open.
    if (f != stdin) std::fclose(f);
    return ok;
}

// An empty name means standard output as well as "-", which lets callers pass Last("-o") straight
// through when the option was not given. An existing file is truncated on opening, before the
// first byte is written.
void WriteOutput(const std::string& name, const std::string& content) {
    FILE* f = name.empty() || name == "-" ? stdout : std::fopen(name.c_str(), "wb");
    if (f == nullptr) Fail(EXIT_INPUT, "cannot write " + name);
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // Buffered bytes may fail to reach the disk only at the flush or close, so that result counts
    // too. The close stands before "&& ok" so that it runs even when fwrite fell short; the other
    // way round the file would stay open.
    ok = (f == stdout ? std::fflush(f) == 0 : std::fclose(f) == 0) && ok;
    if (!ok) Fail(EXIT_INPUT, "cannot write " + (name.empty() ? std::string("standard output") : name));
}

std::string ReadInputOrFail(const std::string& name) {
    std::string content;
    if (!ReadInput(name, &content)) Fail(EXIT_INPUT, "cannot read " + (name == "-" ? "standard input" : name));
    return content;
}

// Accepts decimal numbers from -2147483647 to 2147483647; the lowest int32_t value, -2147483648,
// is refused. The option name serves only the error message.
int32_t ParseInt(const std::string& option, const std::string& text) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves end at 'x' and is
    // refused. Empty text needs its own test: there end already points at the terminator, and the
    // result would pass as 0.
    if (text.empty() || *end != '\0' || v < -2147483647L || v > 2147483647L)
        Fail(EXIT_USAGE, option + " wants a number, not '" + text + "'");
    return static_cast<int32_t>(v);
}

// Arguments of one command: options it knows, with or without a value, and the rest in order.
class Arguments {
public:
    // Parsing starts at argv[first]; the commands here pass 2 to skip the program and command
    // names. Options and positional arguments may be mixed in any order. Errors and --help leave
    // by exception, so an Arguments object that exists has only known options in it.
    Arguments(int argc, char** argv, int first, const char* help, std::vector<std::string> withValue,
              std::vector<std::string> flags)
        : m_help(help) {
        for (int i = first; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                std::fputs(help, stdout);
                // Help ends the command through the same path as an error, but with code 0. It
                // takes effect as soon as it is reached, so an unknown option before it is
                // reported instead.
                throw Failure{EXIT_OK};
            }
            // A lone "-" stands for standard input or output and therefore counts as a positional
            // argument.
            if (a.size() > 1 && a[0] == '-' && a != "-") {
                if (Contains(withValue, a)) {
                    if (i + 1 >= argc) Usage(a + " needs a value");
                    // The next argument is taken as the value whatever it looks like, which is
                    // what lets a negative number through: "--feature -5" stores "-5" and does not
                    // treat it as an option. The increment keeps the loop from seeing it again.
                    m_options.emplace_back(a, argv[++i]);
                } else if (Contains(flags, a)) {
                    // Flags are stored with an empty value, so Has finds them in the same list as
                    // the other options.
                    m_options.emplace_back(a, std::string());
                } else {
                    Usage("unknown option " + a);
                }
            } else {
                m_positional.push_back(a);
            }
        }
    }

    // For mistakes in the command line: prints the command's own help after the message, where
    // Fail prints the message alone. The constructor can call it because m_help is set in the
    // initializer list, before parsing begins.
    [[noreturn]] void Usage(const std::string& message) const {
        std::fprintf(stderr, "vantrel: %s\n\n%s", message.c_str(), m_help);
        throw Failure{EXIT_USAGE};
    }
    const std::vector<std::string>& Positional() const { return m_positional; }
    // Checks that exactly count arguments were given and answers the first, or an empty string
    // when count is 0. The text in what completes the message "expected ...".
    std::string Positional(size_t count, const char* what) const {
        if (m_positional.size() != count) Usage(std::string("expected ") + what);
        return m_positional.empty() ? std::string() : m_positional[0];
    }
    // Values of a repeated option in command-line order, empty when it was not given. Last and Has
    // are built on it.
    std::vector<std::string> All(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& o : m_options)
            if (o.first == name) values.push_back(o.second);
        return values;
    }
    // When an option is repeated the last one wins: "--method GET --method POST" gives POST. An
    // option given with an empty value answers that empty value, not the fallback.
    std::string Last(const std::string& name, const std::string& fallback = std::string()) const {
        std::vector<std::string> v = All(name);
        return v.empty() ? fallback : v.back();
    }
    bool Has(const std::string& name) const { return !All(name).empty(); }

private:
    static bool Contains(const std::vector<std::string>& list, const std::string& s) {
        for (const auto& x : list)
            if (x == s) return true;
        return false;
    }
    // Kept as a pointer, not copied, so the help text must outlive this object; the commands pass
    // string constants.
    const char* m_help;
    // Name and value pairs in the order given, duplicates included; All and Last depend on that
    // order.
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_positional;
};

// Loads the module and reloads its rules from the installation, failing clearly when there is no
// installation or no rule in it.
void OpenFilter(const Arguments& args, FilterModule* module, std::vector<SiteRules>* rules = nullptr,
                std::string* installDir = nullptr) {
    // Set up for the two calls below, each of which describes its failure in it.
    std::string error;
    if (!LoadInstalledModule(module, args.Last("--module"), &error))
        Fail(EXIT_INSTALL, "the filter module is not installed: " + error + " (use --module PATH)");

    // Comes before any page, request or script is handed over, so that the module works with the
    // rules as they are installed now.
    module->Control()->Reload();

    std::vector<SiteRules> local;
    std::string dir;
    error.clear();
    // Callers that want the rules or the directory pass their own variables; the others get locals
    // that serve only the check below.
    std::vector<SiteRules>& sites = rules ? *rules : local;
    if (!ReadInstalledRules(&sites, installDir ? installDir : &dir, &error))
        Fail(EXIT_INSTALL, "no installation to read the rules from: " + error);
    // Patterns and sizes are counted over all sites, so one site with a single size is enough to
    // go on. Sites that are present but hold neither still end in EXIT_NO_RULES, which keeps
    // "nothing was blocked" from being mistaken for a result when there was nothing to match.
    size_t count = 0;
    for (const SiteRules& s : sites) count += s.patterns.size() + s.sizes.size();
    if (count == 0) Fail(EXIT_NO_RULES, "the installed rule set is empty: no site has patterns or sizes");
}

// Sets up the context from the options before it is handed to the module. The defaults apply only
// when no --feature was given at all; a single --feature replaces the whole list. Commands that do
// not accept some of these options can still call it, since All and Has then find nothing.
void ApplyDocumentArguments(const Arguments& args, DocumentContext* context, const std::vector<int32_t>& defaults) {
    if (args.Has("--url")) {
        std::string url = args.Last("--url"), host, path;
        // host and path are not used here; the split only tests the URL, and the context receives
        // the full text.
        if (!SplitHttpUrl(url, &host, &path)) args.Usage("not an http or https URL: " + url);
        context->SetPageUrl(url);
    }
    std::vector<std::string> features = args.All("--feature");
    if (features.empty())
        for (int32_t f : defaults) context->EnableFeature(f);
    for (const std::string& f : features) {
        int32_t id = ParseInt("--feature", f);
        // 0 is no feature but a way to make the list non-empty: "--feature 0" skips the defaults
        // and enables nothing, while "--feature 0 --feature 305" leaves just 305 on.
        if (id != 0) context->EnableFeature(id);
    }
    for (const std::string& f : args.All("--no-feature")) context->DisableFeature(ParseInt("--no-feature", f));
    for (const std::string& o : args.All("--option")) {
        // The name ends at the first '=', so "A=b=c" sets A to "b=c". Without '=' the whole text
        // is the name and the value is empty; "=x" has no name and is refused.
        size_t eq = o.find('=');
        if (eq == 0 || o.empty()) args.Usage("--option wants NAME or NAME=VALUE");
        context->SetOption(o.substr(0, eq), eq == std::string::npos ? std::string() : o.substr(eq + 1));
    }
}

// Gives back the host's reference taken with AddRef, and expects the count to drop to 0. The
// context is a local variable of the command and goes away regardless of the count, so a remainder
// is worth a warning, but the command's result stands.
void ReleaseContext(DocumentContext* context) {
    if (context->Release() != 0)
        std::fprintf(stderr, "vantrel: warning: the module kept %d reference(s) to the document context\n",
                     static_cast<int>(context->References()));
}

// Filters one page with a fresh handler, so no handler is shared between pages. Blocked items are
// collected in the context, which the caller can read after this returns.
PageResult FilterOnePage(FilterModule& module, DocumentContext& context, const std::string& page) {
    IElementHandler* handler = nullptr;
    int32_t r = module.Html()->CreateHtmlFilter(&handler);
    // The handler is tested as well as the code, since it is used without further checks below.
    if (static_cast<ResultCode>(r) != RESULT_OK || handler == nullptr)
        Fail(EXIT_MODULE, "the module did not create an HTML filter");
    // The host holds its own reference while the filter runs; ReleaseContext gives it back.
    context.AddRef();
    PageResult result = FilterPage(handler, &context, page.data(), page.size());
    // The handler goes before the context's count is checked, so that a reference it drops on its
    // way out is not reported as kept.
    handler->Release();
    ReleaseContext(&context);
    return result;
}

int CommandPage(int argc, char** argv) {
    Arguments args(argc, argv, 2, kPageHelp, {"--url", "--feature", "--no-feature", "--option", "-o", "--module"}, {});
    std::string input = args.Positional(1, "one page file (or - for standard input)");
    // Input and options are dealt with before the module is loaded, so a missing file or a bad URL
    // is reported as such even where nothing is installed.
    std::string page = ReadInputOrFail(input);
    DocumentContext context;
    ApplyDocumentArguments(args, &context, {FEATURE_SIZE_CHECK, FEATURE_URL_CHECK, FEATURE_BLOCK_POPUPS,
                                            FEATURE_RESTORE_ONLOAD});
    FilterModule module;
    OpenFilter(args, &module);
    PageResult result = FilterOnePage(module, context, page);
    std::string out = args.Last("-o");
    // The page is written and flushed before the report. If OUT cannot be written, the command
    // ends here and no report appears.
    WriteOutput(out, result.output);
    std::string report = FormatReport(context.Reports());
    if (!result.note.empty()) report += "note: " + result.note + "\n";
    std::fputs(report.c_str(), stderr);
    std::fprintf(stderr, "vantrel: %zu item(s) blocked, %zu element(s) removed, %zu text(s) inserted; "
                         "filtered page (%zu bytes) written to %s\n",
                 context.Reports().size(), result.removed, result.inserted, result.output.size(),
                 out.empty() || out == "-" ? "standard output" : out.c_str());
    return EXIT_OK;
}

int CommandRequest(int argc, char** argv) {
    Arguments args(argc, argv, 2, kRequestHelp, {"--method", "-o", "--module"}, {"--no-blocking"});
    std::string url = args.Positional(1, "one URL");
    std::string host, path;
    if (!SplitHttpUrl(url, &host, &path)) args.Usage("not an http or https URL: " + url);
    FilterModule module;
    OpenFilter(args, &module);
    ProxyRequest request(host, path, args.Last("--method", "GET"));
    // REQUEST_FEATURE_ID is the option that lets the filter block; with 0 the request is still
    // handed over, and the usual answer is expected to be "passed".
    request.Options().SetOption(REQUEST_FEATURE_ID, args.Has("--no-blocking") ? 0 : 1);
    ProxyConnection connection;
    int32_t decision = module.Requests()->FilterRequest(&connection, 0, &request);
    // Reports are printed whatever the decision, before it is looked at.
    for (const RequestReport& r : request.Reports())
        std::fprintf(stderr, "blocked [%d] request %s%s  rule \"%s\"\n", static_cast<int>(r.feature), host.c_str(),
                     path.c_str(), r.pattern.c_str());
    if (decision == FILTER_ANSWERED) {
        std::printf("blocked\n");
        // Flushed so that "blocked" comes before the following standard error line when both
        // streams go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "vantrel: the module answered with %zu bytes in %d write(s)\n",
                     connection.Writer().Bytes().size(), static_cast<int>(connection.Writer().Writes()));
        // Without -o the response is only counted in the message above and then dropped.
        if (args.Has("-o")) WriteOutput(args.Last("-o"), connection.Writer().Bytes());
    } else if (decision == FILTER_PASS) {
        std::printf("passed\n");
    } else {
        // A value other than the two known decisions is treated as a module failure, so that it
        // cannot pass for "blocked" or "passed" in a script's hands.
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
    // Defaults for the chosen type. They give way to --feature only where a command accepts that
    // option; this one does not, so the list here is what gets enabled.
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
    // Taken before Initialize hands the context to the scanner, and given back by ReleaseContext
    // at the end.
    context.AddRef();
    scanner->Initialize(&context, type);
    // The scanner takes a 32-bit length. Without the cap a larger size would turn into a wrong,
    // possibly negative number; with it, a script of 3,000,000,000 bytes is scanned up to byte
    // 2,147,483,647.
    int32_t length = text.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(text.size());
    scanner->ScanScript(text.data(), length);
    int32_t feature = 0;
    const char* found = nullptr;
    if (scanner->GetScanResult(&feature, &found))
        std::printf("ad found [%d] %s\n", static_cast<int>(feature), found ? found : "");
    else
        std::printf("no ad found\n");
    // Released only after the result is printed, because found points to text obtained from the
    // scanner.
    scanner->Release();
    ReleaseContext(&context);
    return EXIT_OK;
}

// OpenFilter fails on an empty rule set, so a listing has at least one pattern or size in it.
// Sites without any still get their summary line.
int CommandRules(int argc, char** argv) {
    Arguments args(argc, argv, 2, kRulesHelp, {"--module"}, {"--summary"});
    args.Positional(0, "no arguments");
    FilterModule module;
    std::vector<SiteRules> sites;
    std::string dir;
    OpenFilter(args, &module, &sites, &dir);
    std::string out = "installation: " + dir + "\n";
    for (const SiteRules& site : sites) {
        size_t block = 0;
        // Only the value 1 means block; any other value counts as allow, here and in the listing
        // below. Five patterns, three of them with value 1, give "5 patterns (3 block, 2 allow)".
        for (const SitePattern& p : site.patterns) block += p.value == 1 ? 1 : 0;
        out += "site " + site.name + ": " + std::to_string(site.patterns.size()) + " patterns (" +
               std::to_string(block) + " block, " + std::to_string(site.patterns.size() - block) + " allow), " +
               std::to_string(site.sizes.size()) + " sizes\n";
        if (args.Has("--summary")) continue;
        for (const SitePattern& p : site.patterns) out += (p.value == 1 ? "  block " : "  allow ") + p.pattern + "\n";
        for (const std::string& s : site.sizes) out += "  size  " + s + "\n";
    }
    // The listing is built in full and written at once, so a failed write to standard output is
    // noticed and answered with EXIT_INPUT.
    WriteOutput("", out);
    return EXIT_OK;
}

// The order matters: pages and requests run first, the count is asked for next, and the link
// queries come last, when the pages have had their chance to record links. One module serves them
// all, so its count spans every page and request given.
int CommandStats(int argc, char** argv) {
    Arguments args(argc, argv, 2, kStatsHelp, {"--page", "--url", "--request", "--link", "--module"}, {"--reset"});
    args.Positional(0, "no arguments besides the options");
    FilterModule module;
    OpenFilter(args, &module);
    for (const std::string& file : args.All("--page")) {
        std::string page = ReadInputOrFail(file);
        DocumentContext context;
        // --url is shared by all pages. Since --feature, --no-feature and --option are not
        // accepted by this command, these defaults apply to each page.
        ApplyDocumentArguments(args, &context, {FEATURE_SIZE_CHECK, FEATURE_URL_CHECK, FEATURE_BLOCK_POPUPS,
                                                FEATURE_RESTORE_ONLOAD});
        FilterOnePage(module, context, page);
    }
    for (const std::string& url : args.All("--request")) {
        std::string host, path;
        if (!SplitHttpUrl(url, &host, &path)) args.Usage("not an http or https URL: " + url);
        ProxyRequest request(host, path, "GET");
        request.Options().SetOption(REQUEST_FEATURE_ID, 1);
        ProxyConnection connection;
        // The decision is ignored: what matters here is the module's own count, read below.
        module.Requests()->FilterRequest(&connection, 0, &request);
    }
    FilterCommand command(COMMAND_STATISTICS);
    command.SetNumber(PROP_RESET_COUNT, args.Has("--reset") ? 1 : 0);
    module.Control()->ExecuteCommand(&command);
    int32_t blocked = 0;
    // The command's answer is judged by the number it wrote, not by its return value.
    if (!command.Number(PROP_BLOCKED_COUNT, &blocked)) Fail(EXIT_MODULE, "the statistics command wrote no count");
    // The handlers and contexts of the pages have been released by now, so the live object figure
    // is not raised by filters still in use.
    std::printf("blocked items: %d\nlive objects: %d\n", static_cast<int>(blocked),
                static_cast<int>(module.ObjectCount()));
    for (const std::string& link : args.All("--link")) {
        FilterCommand query(COMMAND_LINK_QUERY);
        query.SetText(PROP_LINK_URL, link);
        std::string host, image;
        // Both texts have to be there as well; a query that yields only one of them is printed as
        // not recorded.
        if (module.Control()->ExecuteCommand(&query) && query.Text(PROP_PAGE_HOST, &host) &&
            query.Text(PROP_IMAGE_URL, &image))
            std::printf("link %s: page %s, image %s\n", link.c_str(), host.c_str(), image.c_str());
        else
            std::printf("link %s: not recorded\n", link.c_str());
    }
    return EXIT_OK;
}

// Works on text alone and loads no module, so it can prepare rules before anything is installed.
int CommandImport(int argc, char** argv) {
    Arguments args(argc, argv, 2, kImportHelp, {"--site", "-o"}, {});
    std::string input = args.Positional(1, "one filter list file (or - for standard input)");
    std::string site = args.Last("--site", kDefaultsSite);
    // These characters have a meaning in registry text: brackets enclose a key, a backslash
    // separates its parts and a line break ends the line. In a name they would change the
    // structure of the output.
    if (site.empty() || site.size() > kMaxPatternLength || site.find_first_of("\\[]\r\n") != std::string::npos)
        args.Usage("--site wants a plain site name");
    std::string list = ReadInputOrFail(input);
    ImportResult result = ConvertFilterList(list);
    // Printed before the check for an empty result, so the user sees why rules were skipped even
    // when nothing is left to write.
    std::fprintf(stderr, "vantrel: %s\n", SummaryText(result).c_str());
    // Stops before WriteOutput opens the file, so an existing OUT keeps its content.
    if (result.patterns.empty()) Fail(EXIT_NO_RULES, "the list holds no plain network rule; nothing written");
    WriteOutput(args.Last("-o"), RegistryText(result.patterns, site));
    return EXIT_OK;
}

}  // namespace

// The one place where Failure becomes an exit code. Dispatch sits inside the try block, so
// commands need no handlers of their own.
int main(int argc, char** argv) {
#if defined(_WIN32)
    // Pages pass byte for byte, and reports read the same on both targets.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    try {
        if (argc < 2) {
            // Called without a command this is an error, hence standard error and EXIT_USAGE; the
            // same text asked for with --help goes to standard output with code 0.
            std::fputs(kUsage, stderr);
            return EXIT_USAGE;
        }
        std::string command = argv[1];
        if (command == "--help" || command == "-h" || command == "help") {
            if (argc > 2) {
                std::string topic = argv[2];
                const char* help = topic == "page"              ? kPageHelp
                                   : topic == "request"         ? kRequestHelp
                                   : topic == "scan"            ? kScanHelp
                                   : topic == "rules"           ? kRulesHelp
                                   : topic == "stats"           ? kStatsHelp
                                   : topic == "import-easylist" ? kImportHelp
#if defined(VANTREL_HAVE_PROXY)
                                   : topic == "proxy"           ? proxy::kProxyHelp
#endif
                                                                : nullptr;
                // Thrown inside the try block, so it takes the same way out as a failing command.
                if (help == nullptr) Fail(EXIT_USAGE, "no such command: " + topic);
                std::fputs(help, stdout);
            } else {
                std::fputs(kUsage, stdout);
            }
            return EXIT_OK;
        }
        if (command == "page") return CommandPage(argc, argv);
        if (command == "request") return CommandRequest(argc, argv);
        if (command == "scan") return CommandScan(argc, argv);
        if (command == "rules") return CommandRules(argc, argv);
        if (command == "stats") return CommandStats(argc, argv);
        if (command == "import-easylist") return CommandImport(argc, argv);
#if defined(VANTREL_HAVE_PROXY)
        if (command == "proxy") return proxy::RunProxyCommand(argc, argv);
#endif
#if VANTREL_HAS_TLS
        if (command == "ca") return vantrel::tls::CaCommand(argc, argv);
#endif
        std::fprintf(stderr, "vantrel: no such command: %s\n\n%s", command.c_str(), kUsage);
        return EXIT_USAGE;
    } catch (const Failure& f) {
        // The message is already out, so only the code is passed on. Failure does not derive from
        // std::exception and needs this handler of its own.
        return f.code;
    } catch (const std::exception& e) {
        // Standard library errors such as a failed allocation arrive here with no message printed
        // yet. They share EXIT_MODULE with real module failures, so the code alone does not tell
        // them apart.
        std::fprintf(stderr, "vantrel: %s\n", e.what());
        return EXIT_MODULE;
    }
}
