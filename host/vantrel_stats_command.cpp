// vantrel stats without pages or requests of its own: what the user's running proxy counted.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "vantrel_commands.h"

#if defined(VANTREL_HAVE_HTTPS)
#include <boost/json.hpp>

#include "running_proxy.h"
#endif

namespace vantrel {
namespace host {

// Reports what the user's running proxy has counted, as plain text or as the proxy's own JSON.
// IsProxyStatsCall looks at the raw arguments and tells whether the call is for this report;
// CommandProxyStats then checks the options, fetches the status text and either passes it through
// or parses it. The readable report grows in one string and is written once at the end, so a
// failed fetch or parse prints no partial report.
const char* const kProxyStatsHelp =
    "usage: vantrel stats [--json] [--recent N]\n"
    "       vantrel stats --page FILE | --request URL ...   (the module alone; see below)\n"
    "\n"
    "Asks the running proxy ('vantrel proxy' of this user, found through its pid file) for its\n"
    "counts: requests, blocked images, removed elements, scripts found, the rules loaded, whether\n"
    "filtering is paused, the per-site switches, warnings, and its last N decisions (10) with the\n"
    "rule that decided each. --json prints the proxy's answer as it is. The proxy answers its own\n"
    "user only. Exit code 9 when no proxy of this user runs.\n";

// Scanning starts at index 2, behind the program name and the command word, so a bare call yields
// true. Unknown options yield true as well and are left to the argument parser of
// CommandProxyStats.
bool IsProxyStatsCall(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--page" || a == "--request" || a == "--link" || a == "--reset" || a == "--url" || a == "--module")
            return false;
    }
    return true;
}

int CommandProxyStats(int argc, char** argv) {
    Arguments args(argc, argv, 2, kProxyStatsHelp, {"--recent"}, {"--json"});
    args.Positional(0, "no arguments besides the options");
    // The default of 10 is repeated in the help text, so change both together.
    const int recent = args.Has("--recent") ? ParseInt("--recent", args.Last("--recent")) : 10;
    if (recent < 0) args.Usage("--recent wants 0 or more");
#if !defined(VANTREL_HAVE_HTTPS)
    Fail(EXIT_NO_PROXY, "no running proxy: this build has no proxy ('vantrel stats --request URL' asks the module)");
#else
    std::string text, error;
    // Fail has to end the command here, since the code below goes on to use text.
    if (!FetchRunningProxyStatus(&text, &error))
        Fail(EXIT_NO_PROXY, error + "; start it with 'vantrel proxy' (or 'systemctl --user start vantrel-proxy')");
    // This comes before parsing, so the answer goes out unchanged and --recent has no effect on
    // it.
    if (args.Has("--json")) {
        WriteOutput("", text);
        return EXIT_OK;
    }
    namespace json = boost::json;
    boost::system::error_code ec;
    // With an error code passed in, malformed text is reported through ec instead of a thrown
    // exception.
    json::value parsed = json::parse(text, ec);
    if (ec || !parsed.is_object()) Fail(EXIT_MODULE, "the running proxy's status is not JSON: " + ec.message());
    // s refers into parsed, which must stay alive and unchanged while the report is built.
    const json::object& s = parsed.as_object();
    // Boost.JSON stores an integer as int64 when it fits and as uint64 above that, so both are
    // tried. A missing key or another type, such as 1.5, gives "?" and the report goes on.
    auto number = [&](const json::object& o, const char* key) -> std::string {
        const json::value* v = o.if_contains(key);
        if (v == nullptr) return "?";
        if (v->is_int64()) return std::to_string(v->as_int64());
        if (v->is_uint64()) return std::to_string(v->as_uint64());
        return "?";
    };
    auto str = [&](const json::object& o, const char* key) -> std::string {
        const json::value* v = o.if_contains(key);
        return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    // A missing or non-boolean value counts as not paused.
    const json::value* pausedValue = s.if_contains("paused");
    const bool paused = pausedValue != nullptr && pausedValue->is_bool() && pausedValue->as_bool();
    std::string out = "proxy " + str(s, "listen") + ": up " + number(s, "uptimeSeconds") + " s, filtering " +
                      (paused ? "paused" : "on") + "\n";
    out += "requests: " + number(s, "requests") + "\nblocked images: " + number(s, "blockedImages") +
           "\nremoved elements: " + number(s, "removedElements") + "\nscripts found: " + number(s, "scriptsFound") +
           "\nanswered by the proxy (errors): " + number(s, "refused") + "\n";
    if (const json::value* rules = s.if_contains("rules"); rules != nullptr && rules->is_object())
        out += "rules: " + number(rules->as_object(), "patterns") + " patterns, " + number(rules->as_object(), "sizes") +
               " sizes, " + number(rules->as_object(), "sites") + " sites; last reload " +
               str(rules->as_object(), "lastReload") + ": " + str(rules->as_object(), "result") + "\n";
    if (const json::value* w = s.if_contains("warnings"); w != nullptr && w->is_array())
        for (const json::value& one : w->as_array())
            if (one.is_string()) out += "warning: " + std::string(one.as_string()) + "\n";
    // An empty array prints "none", while a missing one prints no line at all. Two entries give,
    // for example, "a.example on, b.example off".
    if (const json::value* sites = s.if_contains("sites"); sites != nullptr && sites->is_array()) {
        std::string list;
        for (const json::value& one : sites->as_array())
            if (one.is_object())
                list += (list.empty() ? "" : ", ") + str(one.as_object(), "site") + " " + str(one.as_object(), "switch");
        out += "site switches: " + (list.empty() ? std::string("none") : list) + "\n";
    }
    // Entries keep the order the proxy sent; nothing is sorted here. With --recent 0 the heading
    // is dropped too.
    if (const json::value* r = s.if_contains("recent"); r != nullptr && r->is_array() && recent > 0) {
        out += "recent decisions, newest first:\n";
        int shown = 0;
        for (const json::value& one : r->as_array()) {
            // The count is compared before it is raised: with recent 2, the values 0 and 1 pass
            // and 2 ends the loop.
            if (shown++ >= recent || !one.is_object()) break;
            const json::object& d = one.as_object();
            const std::string rule = str(d, "rule");
            out += "  " + str(d, "time") + "  " + str(d, "kind") + "  " + str(d, "method") + " " + str(d, "url") +
                   "  " + str(d, "decision") + (rule.empty() ? std::string() : "  rule " + rule) + "\n";
        }
        if (r->as_array().empty()) out += "  none yet\n";
    }
    WriteOutput("", out);
    return EXIT_OK;
#endif
}

}  // namespace host
}  // namespace vantrel
