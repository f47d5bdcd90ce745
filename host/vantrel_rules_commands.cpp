// The vantrel commands that manage the rules: install, update, and the per-site allow-list.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "atomic_file.h"
#include "command_line.h"
#include "easylist_import.h"
#include "list_subscriptions.h"
#include "element_hiding.h"
#include "rules_install.h"
#include "site_switches.h"
#include "vantrel_commands.h"

#include "https_fetch.h"

namespace vantrel {
namespace host {

const char* const kRulesInstallHelp =
    "usage: vantrel rules install FILE [--name NAME] [--force]\n"
    "\n"
    "A filter list in Adblock Plus syntax is added to the subscribed lists, as 'vantrel rules add\n"
    "FILE' does: the other lists and your own rules stay. Registry text such as import-easylist\n"
    "writes (keys under the sites key only) is installed as the whole rule set instead, in place of\n"
    "everything before, until the next 'vantrel rules update' builds the rules from the lists again.\n"
    "The registry file is replaced whole or not at all: if anything fails, the old rules stay in\n"
    "force. Then a running proxy is told to reload.\n"
    "Exit codes: 2 unreadable FILE or registry, 3 no installation, 4 no usable rule,\n"
    "6 FILE is not a filter list or rule set.\n";

// Several promises here are kept by code further down and must change with it: the half-size
// refusal and the use of validators in ListUpdate::Refresh, the due test in ListUpdate::Run, and
// the exit codes passed to Fail.
const char* const kRulesUpdateHelp =
    "usage: vantrel rules update [NAME...] [--ca-file FILE] [--force] [--timeout SECONDS]\n"
    "\n"
    "Updates the subscribed filter lists ('vantrel rules' shows them) and installs the rules made\n"
    "from all of them and your own rules (my-rules.txt). A list is asked again only when it is due:\n"
    "after the time its own '! Expires:' line gives, else its server's Expires header, else a day.\n"
    "The server is asked with the copy's ETag and Last-Modified, so an unchanged list is not\n"
    "downloaded again. Lists given by NAME are asked now, due or not; --force asks every list now\n"
    "and installs a list even when it gives fewer than half the patterns it gave before (refused\n"
    "otherwise). Lists are fetched over HTTPS only (TLS 1.2 or later, the server's certificate\n"
    "verified against the system's trust store, or only against the certificates of --ca-file);\n"
    "a list that is a file is read again. If any list fails, nothing is installed and the old rules\n"
    "stay in force.\n"
    "Exit codes: 3 no installation, 4 no usable rule, 6 not a filter list, 7 refused as too small,\n"
    "8 download failed.\n";

const char* const kRulesAddHelp =
    "usage: vantrel rules add URL|FILE [--name NAME] [--ca-file FILE] [--timeout SECONDS]\n"
    "\n"
    "Subscribes to one more filter list (Adblock Plus syntax): an https:// URL, fetched now and by\n"
    "every 'vantrel rules update', or a file, read again by every update. Its rules join those of\n"
    "the other lists and your own; nothing is replaced. NAME (a-z, 0-9, '.', '-', '_') defaults to\n"
    "the last piece of the source without its extension. If the list cannot be had or is no filter\n"
    "list, nothing changes.\n";

const char* const kRulesRemoveHelp =
    "usage: vantrel rules remove NAME|URL|FILE\n"
    "\n"
    "Unsubscribes from one filter list and installs the rules of the others and your own.\n";

// CommandAllow serves both this text and kUnallowHelp, choosing between them by its allow
// argument.
const char* const kAllowHelp =
    "usage: vantrel allow SITE [--sizes | --sizes-all]\n"
    "       vantrel allow --list\n"
    "\n"
    "Switches filtering off for SITE and its subdomains: its pages pass unchanged and requests to it\n"
    "are not blocked. With --sizes only the removal of images and frames by their size is switched\n"
    "off there; --sizes-all does the opposite: the site's own images of a banner size, which are\n"
    "otherwise kept, are removed as well. The switches live in $VANTREL_SITES, else\n"
    "$XDG_CONFIG_HOME/vantrel/sites.conf, else ~/.config/vantrel/sites.conf, read afresh for every\n"
    "page ('vantrel allow' needs no reload). --list prints every site's switch. The proxy's status\n"
    "page sets the same switches.\n";

const char* const kUnallowHelp =
    "usage: vantrel unallow SITE\n"
    "\n"
    "Removes SITE's switch set by 'vantrel allow': its pages are filtered again.\n";

namespace {

// Reads the registry file once and throws the text away, purely to learn now whether it is
// readable, so that a missing installation is reported before any list is fetched. The two
// failures differ: no path found at all, or a path found that cannot be read, which adds the
// system's reason.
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

// Decides whether 'rules install' treats a file as a whole rule set or as one more filter list.
// Only the start of the text is looked at; whether the rest is valid is left to RuleSections.
bool LooksLikeRegistryText(const std::string& text) {
    // Skips a UTF-8 byte order mark. The offset is 3 only when those three bytes are present, so
    // it never lies past the end of the text, where compare would throw; a text shorter than a
    // header simply compares unequal.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // FF FE is the byte order mark of UTF-16 little endian. Its characters take two bytes each, so
    // the header comparison below could not match, and the mark alone decides.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
        return true;
    return text.compare(start, 36, "Windows Registry Editor Version 5.00") == 0 || text.compare(start, 8, "REGEDIT4") == 0;
}

// The rule set's sections of registry text; fails with the right code. Registry text has no
// element hiding, so installing it leaves none.
std::string RuleSections(const std::string& what, const std::string& text, size_t* patterns, size_t* sites,
                         ElementHidingStore* hiding) {
    std::string sections, error;
    *hiding = BuildElementHiding({});
    // Must succeed before the count below, which reads the sections it fills in.
    if (!ValidateRulesText(text, &sections, patterns, &error))
        Fail(EXIT_NOT_A_LIST, what + " is not a rule set: " + error);
    *sites = 0;
    // Counts key headers ending in \Ads\Patterns], one for each site's pattern key: sections with
    // three such headers give 3. Restarting at at + 1 steps past the match just found, without
    // which the loop would not end.
    for (size_t at = sections.find("\\Ads\\Patterns]"); at != std::string::npos;
         at = sections.find("\\Ads\\Patterns]", at + 1))
        ++*sites;
    return sections;
}

// Writes the rules first and the element hiding second. A failure of the first ends the command
// with the old rules in place; a failure of the second is only a warning, because the new rules
// are already in force by then.
void Install(const std::string& registry, const std::string& sections, const std::string& url, size_t patterns,
             size_t sites, const ElementHidingStore& hiding) {
    std::string error;
    if (!InstallRules(registry, sections, url, &error))
        Fail(EXIT_INPUT, error + "; the installed rules are unchanged");
    // Beside the rules, replaced whole as they are; a proxy reads both at its reload.
    if (!SaveElementHiding(ElementHidingPath(registry), hiding, &error))
        std::fprintf(stderr, "vantrel: the rules are installed, but not their element hiding: %s\n", error.c_str());
    // ReloadRunningProxy runs while the arguments are evaluated, so the proxy is told to reload
    // only after both files have been dealt with, and its answer becomes the second line printed.
    std::printf("installed %zu patterns in %zu sites into %s\n%s\n", patterns, sites, registry.c_str(),
                ReloadRunningProxy().c_str());
}

// An unreadable subscriptions file ends the command instead of counting as an empty list: add and
// remove later write the whole file back from this vector, which would drop the entries that could
// not be read.
std::vector<ListSubscription> SubscriptionsOrFail() {
    std::vector<ListSubscription> lists;
    std::string error;
    if (!ReadSubscriptions(ListsConfigPath(), &lists, &error)) Fail(EXIT_INPUT, error + "; fix or remove the file");
    return lists;
}

// A file named on the command line as the list's source: an absolute path, so that an update run
// from anywhere (the daily timer) finds it.
std::string AbsoluteSource(const std::string& given) {
    if (FoldAscii(given.substr(0, 8)) == "https://" || given.empty() || given[0] == '/') return given;
#if defined(_WIN32)
    return given;
#else
    char cwd[4096];
    // From /home/me, lists/a.txt becomes /home/me/lists/a.txt. The pieces are only joined: '..'
    // and links are not resolved, so later comparisons of sources are comparisons of text. If the
    // current directory cannot be had, the path stays relative.
    if (::getcwd(cwd, sizeof cwd) == nullptr) return given;
    return std::string(cwd) + "/" + given;
#endif
}

// Without --timeout the default set in FetchOptions stands. The accepted range is 1 to 3600
// inclusive, so 0 and negative numbers end in the usage message.
FetchOptions FetchOptionsOf(const Arguments& args) {
    FetchOptions options;
    options.caFile = args.Last("--ca-file");
    if (args.Has("--timeout")) {
        options.timeoutSeconds = ParseInt("--timeout", args.Last("--timeout"));
        if (options.timeoutSeconds <= 0 || options.timeoutSeconds > 3600) args.Usage("--timeout wants 1 to 3600 seconds");
    }
    return options;
}

// The list's name becomes a file name here, which is why AddList accepts only names that pass
// ValidListName.
std::string CopyPath(const std::string& name) { return ListsDirectory() + "/" + name + ".txt"; }
std::string StatePath(const std::string& name) { return ListsDirectory() + "/" + name + ".state"; }
// Holds one line, the fingerprint and the registry stamp of the last build; Run compares it whole
// to see whether there is anything to install.
std::string BuiltPath() { return ListsDirectory() + "/installed.state"; }

// The copy the rules were last built from, else the one shipped with the installation.
bool ReadHeldCopy(const ListSubscription& list, std::string* text) {
    // The text is emptied before each attempt so that nothing from the caller or from a failed
    // first read can mix with the copy returned. A copy kept by an earlier update wins over the
    // shipped one.
    text->clear();
    if (ReadInput(CopyPath(list.name), text)) return true;
    text->clear();
    const std::string shipped = ShippedListsDirectory();
    return !shipped.empty() && ReadInput(shipped + "/" + list.name + ".txt", text);
}

// Only a mark at the very start is dropped, and the text is otherwise returned as it is.
std::string WithoutBom(const std::string& text) {
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
}

// A fingerprint of what the installed rules were made from (FNV-1a, 64 bits): an update that finds
// every list unchanged and the user's rules as they were has nothing to install.
std::string Fingerprint(const std::vector<std::pair<std::string, std::string>>& parts) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const std::string& s) {
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        // The extra 0xFF marks the end of each string, a byte that UTF-8 text never contains.
        // Without it the pairs ("ab", "c") and ("a", "bc") would feed the same bytes and give the
        // same fingerprint.
        h = (h ^ 0xFF) * 1099511628211ull;
    };
    for (const auto& p : parts) {
        mix(p.first);
        mix(p.second);
    }
    char buf[24];
    // Always 16 hex digits, padded with zeros, so 17 bytes with the terminator; the buffer of 24
    // has room to spare.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// The registry file as it is now (its size and time), so that rules installed by other means since
// (a rule set, the install step) are not taken for the lists' own.
std::string RegistryStamp(const std::string& registry) {
    struct stat st;
    // A file that cannot be examined gets a fixed word, which no real stamp equals, since those
    // start with a number.
    if (::stat(registry.c_str(), &st) != 0) return "none";
#if defined(_WIN32)
    const long long nanoseconds = 0;
#else
    const long long nanoseconds = st.st_mtim.tv_nsec;
#endif
    // A file of 2048 bytes changed at second 1700000000 and 5000 nanoseconds gives
    // "2048:1700000000.5000". The part after the point is a plain count, not a decimal fraction;
    // the stamp is only ever compared for equality.
    return std::to_string(static_cast<long long>(st.st_size)) + ":" + std::to_string(static_cast<long long>(st.st_mtime)) +
           "." + std::to_string(nanoseconds);
}

// One run over the subscribed lists: ask those that are due (or named), keep the copies of the
// others, and install the rules of all of them and the user's own together. Any failure ends the
// run before anything is written.
class ListUpdate {
public:
    ListUpdate(std::string registry, std::vector<ListSubscription> lists, FetchOptions options)
        : m_registry(std::move(registry)), m_lists(std::move(lists)), m_options(std::move(options)) {}
    // Force has three effects: Run asks every list, Refresh leaves out the validators so that the
    // server sends the whole list, and the half-size refusal is switched off.
    void SetForce(bool force) { m_force = force; }
    // Ask the lists that are due (an update); otherwise only those named, and those without a copy.
    void AskDue() { m_askDue = true; }
    // Takes the list's name, not its source, because Named compares names; a caller holding a URL
    // or path must translate it first.
    void AskNow(const std::string& name) { m_askNow.push_back(name); }
    // The subscriptions file is written too; `removed` names a list whose copy goes.
    void SetSubscriptionsChanged(const std::string& removed = std::string()) {
        // Also makes Run install even when no list's text changed, since a list that joined or
        // left changes the result. An empty name means that no copy is to be deleted.
        m_writeSubscriptions = true;
        m_removed = removed;
    }
    void Run();

private:
    // One list during a run. The text starts as the copy on disk and is replaced only once a new
    // text has passed the checks in Refresh; asked decides whether the state is written, changed
    // whether the text is.
    struct Copy {
        ListSubscription list;
        std::string text;
        ListState state;
        bool held = false;     // a copy was there before this run
        bool asked = false;    // the source was asked in this run
        bool changed = false;  // the copy is new
    };
    bool Named(const std::string& name) const {
        for (const std::string& n : m_askNow)
            if (n == name) return true;
        return false;
    }
    void Refresh(Copy& copy, int64_t now);
    void WriteStates(const std::vector<Copy>& copies);

    std::string m_registry;
    std::vector<ListSubscription> m_lists;
    FetchOptions m_options;
    bool m_force = false;
    bool m_askDue = false;
    bool m_writeSubscriptions = false;
    std::string m_removed;
    std::vector<std::string> m_askNow;
};

// Asks one list's source and updates the copy in memory only. Nothing is written to disk here, so
// a failure for the third list leaves the files of the first two as they were, together with the
// installed rules.
void ListUpdate::Refresh(Copy& copy, int64_t now) {
    const std::string& name = copy.list.name;
    copy.asked = true;
    // Set before the source is read, yet a failed attempt is never recorded, because WriteStates
    // runs only after every list has been dealt with.
    copy.state.checked = now;
    std::string text;
    if (!copy.list.IsUrl()) {
        if (!ReadInput(copy.list.source, &text))
            Fail(EXIT_INPUT, name + ": cannot read " + copy.list.source + "; the installed rules are unchanged");
        copy.state.due = now;  // a file is read again at every update
    } else {
#if !defined(VANTREL_HAVE_HTTPS)
        Fail(EXIT_USAGE, name + ": this build of vantrel cannot fetch over HTTPS; download the list and add it as a file");
#else
        FetchConditions conditions;
        // Validators are sent only when there is a copy to fall back on: after a "not modified"
        // answer no body arrives, and the held text must stand in for it.
        if (copy.held && !m_force) {
            conditions.etag = copy.state.etag;
            conditions.lastModified = copy.state.lastModified;
        }
        FetchResult fetched;
        std::string error;
        std::fprintf(stderr, "vantrel: %s: fetching %s\n", name.c_str(), copy.list.source.c_str());
        if (!FetchHttps(copy.list.source, m_options, conditions, &fetched, &error))
            Fail(EXIT_NETWORK, name + ": " + error + "; the installed rules are unchanged");
        if (!fetched.notModified) {
            text = std::move(fetched.body);
            copy.state.etag = fetched.etag;
            copy.state.lastModified = fetched.lastModified;
        } else {
            std::fprintf(stderr, "vantrel: %s: not modified since the copy held\n", name.c_str());
            // Using the held text makes the comparison below find no change, and lets NextDue read
            // the list's own expiry line just as for a fresh download.
            text = copy.text;
        }
        copy.state.due = NextDue(now, text, fetched.expires, fetched.date);
#endif
    }
    // The same text keeps its recorded counts, version and time of change; only the checked and
    // due times set above, and any new validators, move on.
    if (copy.held && text == copy.text) return;
    // The list is converted alone first, although Run converts everything together again, so that
    // a web page or an empty list is reported by name and cannot hide among the rules of the
    // others.
    ImportResult alone = ConvertFilterList(text);
    std::string notList = alone.NotAListReason();
    if (!notList.empty())
        Fail(EXIT_NOT_A_LIST, name + " (" + copy.list.source + ") is not a filter list: " + notList +
                                  "; the installed rules are unchanged");
    if (alone.PatternCount() == 0)
        Fail(EXIT_NO_RULES, name + " holds no rule the module can use; the installed rules are unchanged");
    // Guards against a truncated list. With 1000 patterns before, 499 are refused (998 < 1000) and
    // 500 pass. A list without a recorded count, such as one just added, has nothing to be
    // compared with and skips the test.
    if (copy.state.patterns > 0 && alone.PatternCount() * 2 < copy.state.patterns && !m_force)
        Fail(EXIT_REFUSED, name + " gives " + std::to_string(alone.PatternCount()) + " patterns, less than half of the " +
                               std::to_string(copy.state.patterns) +
                               " it gave before; nothing installed (--force installs it anyway)");
    copy.text = std::move(text);
    copy.changed = true;
    copy.state.changed = now;
    copy.state.rules = alone.KeptRules();
    copy.state.patterns = alone.PatternCount();
    // Read from copy.text, because the local text was moved away above.
    copy.state.version = ListVersion(copy.text);
    std::fprintf(stderr, "vantrel: %s: %zu rules, %zu patterns%s\n", name.c_str(), copy.state.rules,
                 copy.state.patterns, copy.state.version.empty() ? "" : (", version " + copy.state.version).c_str());
}

// Called once the rules are installed, or once they are found to be up to date. Lists that were
// not asked are left out, as their state has not changed.
void ListUpdate::WriteStates(const std::vector<Copy>& copies) {
    std::string error;
    // The "x" is a placeholder: only the folder part of the path matters for creating the
    // directories.
    if (!MakeParentDirectories(StatePath("x"))) Fail(EXIT_INPUT, "cannot create the folder " + ListsDirectory());
    for (const Copy& c : copies)
        if (c.asked && !WriteFileAtomically(StatePath(c.list.name), ListStateText(c.state), &error))
            Fail(EXIT_INPUT, "cannot keep the state of " + c.list.name + ": " + error);
}

void ListUpdate::Run() {
    // Taken once, so that every list is judged and stamped with the same moment, however long the
    // fetches take.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<Copy> copies;
    for (const ListSubscription& list : m_lists) {
        Copy copy;
        copy.list = list;
        copy.held = ReadHeldCopy(list, &copy.text);
        copy.state = ReadListState(StatePath(list.name));
        // A due time equal to now counts as due. Lists that are files are read at every update,
        // whatever their state says, but not when another list is merely added or removed.
        const bool due = m_askDue && (copy.state.due <= now || !list.IsUrl());
        // A list without any copy is asked in every kind of run, because its rules would otherwise
        // be missing from the combined set.
        if (!copy.held || m_force || Named(list.name) || due)
            Refresh(copy, now);
        else if (m_askDue)
            std::fprintf(stderr, "vantrel: %s: not due before %s; the copy held is kept\n", list.name.c_str(),
                         FormatTime(copy.state.due).c_str());
        copies.push_back(std::move(copy));
    }
    std::string mine;
    // A missing file is normal and just leaves the user's part out. An existing but empty one
    // still counts as the user's rules.
    const bool haveMine = ReadInput(MyRulesPath(), &mine);
    if (haveMine && ConvertFilterList(mine).markup)
        Fail(EXIT_NOT_A_LIST, MyRulesPath() + " is HTML or XML markup, not rules; the installed rules are unchanged");

    // The user's rules first: a rule of theirs is the one named when it and a list's block the same.
    std::vector<std::pair<std::string, std::string>> parts;
    if (haveMine) parts.emplace_back("my-rules", mine);
    // The source is hashed along with the name, so pointing a name at another source changes the
    // fingerprint even if the text is the same.
    for (const Copy& c : copies) parts.emplace_back(c.list.name + " " + c.list.source, c.text);
    const std::string fingerprint = Fingerprint(parts);
    std::string built;
    ReadInput(BuiltPath(), &built);
    bool anyChanged = m_writeSubscriptions;
    for (const Copy& c : copies) anyChanged = anyChanged || c.changed;
    std::string hidingNow;
    // Skipping needs everything to agree: no list or subscription changed, the record matches both
    // the texts and the registry file as it stands, and the element hiding file can be read. If
    // that file has gone missing, the rules are installed again, which restores it.
    if (!anyChanged && built == fingerprint + " " + RegistryStamp(m_registry) + "\n" &&
        ReadInput(ElementHidingPath(m_registry), &hidingNow)) {
        // Written even though nothing is installed: without the new checked and due times, the
        // next update would ask the same lists again.
        WriteStates(copies);
        std::printf("the installed rules are up to date (%zu list(s)%s)\n", copies.size(),
                    haveMine ? " and your own rules" : "");
        return;
    }
    std::string combined = "[Adblock Plus 2.0]\n";
    // The added newline keeps a last line without one from running into the next list's first
    // rule. Marks are stripped from each part because in the middle of the combined text they
    // would stick to a rule.
    for (const auto& p : parts) combined += WithoutBom(p.second) + "\n";
    ImportResult result = ConvertFilterList(combined);
    // Each new list has passed its own check, but this also covers a run with no lists left and no
    // usable rules of the user's own.
    if (result.PatternCount() == 0)
        Fail(EXIT_NO_RULES, "the lists and your own rules hold no rule the module can use; the installed rules are unchanged");
    std::string sections, error;
    size_t patterns = 0;
    // Generated text goes through the same validation as registry text given by the user in
    // RuleSections, so both routes install only what it accepts.
    if (!ValidateRulesText(RegistryText(result), &sections, &patterns, &error))
        Fail(EXIT_NOT_A_LIST, "the lists give no usable rule set: " + error + "; the installed rules are unchanged");
    // The turning point of the run: up to here a failure leaves all files untouched, and from here
    // on the messages say that the rules are installed.
    if (!InstallRules(m_registry, sections, std::string(), &error))
        Fail(EXIT_INPUT, error + "; the installed rules are unchanged");
    // The lists' element hiding beside the rules, replaced whole as they are; a proxy reads both at
    // its reload.
    const ElementHidingStore hiding = BuildElementHiding({combined});
    std::fprintf(stderr, "vantrel: %s", hiding.Summary().c_str());
    if (!SaveElementHiding(ElementHidingPath(m_registry), hiding, &error))
        std::fprintf(stderr, "vantrel: the rules are installed, but not their element hiding: %s\n", error.c_str());

    // The rules are in force; now the copies they were made from, so that the next update asks
    // with these copies' validators.
    if (!MakeParentDirectories(CopyPath("x"))) Fail(EXIT_INPUT, "cannot create the folder " + ListsDirectory());
    // Only changed texts are written. A shipped copy that proved current is not duplicated, and
    // ReadHeldCopy goes on finding it in the installation.
    for (const Copy& c : copies)
        if (c.changed && !WriteFileAtomically(CopyPath(c.list.name), c.text, &error))
            Fail(EXIT_INPUT, "the rules are installed, but the copy of " + c.list.name + " was not kept: " + error);
    WriteStates(copies);
    // The subscriptions follow the installation, so a list that could not be fetched or used never
    // becomes subscribed, and one being removed stays listed if the rules could not be rebuilt
    // without it.
    if (m_writeSubscriptions) {
        if (!MakeParentDirectories(ListsConfigPath()) ||
            !WriteFileAtomically(ListsConfigPath(), SubscriptionsText(m_lists), &error))
            Fail(EXIT_INPUT, "the rules are installed, but " + ListsConfigPath() + " was not written: " + error);
        // The removed list's files go only after the subscriptions no longer name it; the other
        // order could leave a subscribed list without its copy.
        if (!m_removed.empty()) {
            std::remove(CopyPath(m_removed).c_str());
            std::remove(StatePath(m_removed).c_str());
        }
    }
    // The stamp must be taken after InstallRules, as it describes the file just written. The
    // result is not checked, since this record only lets a later run skip work.
    WriteFileAtomically(BuiltPath(), fingerprint + " " + RegistryStamp(m_registry) + "\n", &error);
    std::string names;
    for (const Copy& c : copies) names += (names.empty() ? "" : ", ") + c.list.name;
    if (haveMine) names += names.empty() ? "your own rules" : " and your own rules";
    std::printf("installed %zu patterns in %zu sites into %s, from %s\n%s\n", patterns, result.sites.size(),
                m_registry.c_str(), names.empty() ? "no list" : names.c_str(), ReloadRunningProxy().c_str());
}

// The lists' folder, their states and the installed rules are read, changed and written by each
// rules command: one at a time, so that a timer's update running beside `rules add` loses neither.
// A fetch may take its whole timeout, so the wait is long.
void HoldListsLock(FileLock* lock) {
    const std::string path = ListsDirectory() + "/lists.lock";
    std::string error;
    if (!MakeParentDirectories(path)) Fail(EXIT_INPUT, "cannot create " + ListsDirectory() + ": " + std::strerror(errno));
    if (!lock->Acquire(path, 180000, &error))
        Fail(EXIT_INPUT, error + " (another 'vantrel rules' command is changing the lists; try again when it has ended)");
}

// Shared by 'rules add' and by 'rules install' when given a filter list. It takes the lock itself,
// so callers arrive without it.
int AddList(const Arguments& args, const std::string& registry, const std::string& given) {
    FileLock lock;
    HoldListsLock(&lock);
    std::vector<ListSubscription> lists = SubscriptionsOrFail();
    if (given.find("://") != std::string::npos && FoldAscii(given.substr(0, 8)) != "https://")
        Fail(EXIT_USAGE, "lists are fetched over HTTPS only, not " + given);
    const std::string source = AbsoluteSource(given);
    for (const ListSubscription& l : lists)
        if (l.source == source)
            Fail(EXIT_USAGE, source + " is subscribed already, as " + l.name + " ('vantrel rules update " + l.name +
                                 "' asks it again)");
    const std::string name = args.Has("--name") ? args.Last("--name") : ListNameFor(source, lists);
    // "my-rules" is the label Run gives the user's own rules, so no list may bear it.
    if (!ValidListName(name) || name == "my-rules")
        args.Usage("--name wants a-z, 0-9, '.', '-' and '_' only (at most 64), not '" + name + "'");
    for (const ListSubscription& l : lists)
        if (l.name == name) Fail(EXIT_USAGE, "a list is named " + name + " already; --name NAME gives this one another");
    // The new entry exists only in this vector until Run has installed the rules and written the
    // subscriptions.
    lists.push_back({name, source});
    ListUpdate update(registry, lists, FetchOptionsOf(args));
    update.SetSubscriptionsChanged();
    update.SetForce(args.Has("--force"));
    // Makes sure the source is really asked, even if a copy under this name is already there, for
    // example one shipped with the installation.
    update.AskNow(name);
    update.Run();
    std::printf("subscribed to %s as %s (%s)\n", source.c_str(), name.c_str(), ListsConfigPath().c_str());
    return EXIT_OK;
}

}  // namespace

int CommandRulesInstall(int argc, char** argv) {
    Arguments args(argc, argv, 3, kRulesInstallHelp, {"--name"}, {"--force"});
    std::string file = args.Positional(1, "one rules file (a filter list or registry text)");
    std::string registry = RegistryFileOrFail();
    std::string text = ReadInputOrFail(file);
    // Leaves before the lock below is taken, because AddList takes the same one.
    if (!LooksLikeRegistryText(text)) return AddList(args, registry, file);
    FileLock lock;
    HoldListsLock(&lock);
    size_t patterns = 0, sites = 0;
    ElementHidingStore hiding;
    std::string sections = RuleSections(file, text, &patterns, &sites, &hiding);
    // The record of the last build is left alone. The registry file's stamp no longer matches it,
    // so the next update rebuilds the rules from the lists even if none of them changed.
    Install(registry, sections, std::string(), patterns, sites, hiding);
    return EXIT_OK;
}

int CommandRulesAdd(int argc, char** argv) {
    Arguments args(argc, argv, 3, kRulesAddHelp, {"--name", "--ca-file", "--timeout"}, {});
    std::string source = args.Positional(1, "one list: an https:// URL or a file");
    return AddList(args, RegistryFileOrFail(), source);
}

int CommandRulesRemove(int argc, char** argv) {
    Arguments args(argc, argv, 3, kRulesRemoveHelp, {"--ca-file", "--timeout"}, {});
    std::string which = args.Positional(1, "one list's name, URL or file");
    std::string registry = RegistryFileOrFail();
    FileLock lock;
    HoldListsLock(&lock);
    std::vector<ListSubscription> lists = SubscriptionsOrFail();
    // Lets a file be named as it was when added: in /home/me, a.txt finds the source
    // /home/me/a.txt.
    std::string absolute = AbsoluteSource(which);
    std::vector<ListSubscription> kept;
    std::string removed;
    for (const ListSubscription& l : lists) {
        if (l.name == which || l.source == which || l.source == absolute)
            removed = l.name;
        else
            kept.push_back(l);
    }
    // Nothing matched, so the command ends here and names the lists there are, before any rule is
    // rebuilt.
    if (removed.empty()) {
        std::string names;
        for (const ListSubscription& l : lists) names += (names.empty() ? "" : ", ") + l.name;
        Fail(EXIT_USAGE, "no subscribed list is " + which + " (the lists: " + (names.empty() ? "none" : names) + ")");
    }
    // The remaining lists are used from their held copies without regard to due times. The fetch
    // options matter only for one that has no copy and must be downloaded.
    ListUpdate update(registry, kept, FetchOptionsOf(args));
    update.SetSubscriptionsChanged(removed);
    update.Run();
    return EXIT_OK;
}

int CommandRulesUpdate(int argc, char** argv) {
    Arguments args(argc, argv, 3, kRulesUpdateHelp, {"--ca-file", "--timeout"}, {"--force"});
    std::string registry = RegistryFileOrFail();
    FileLock lock;
    HoldListsLock(&lock);
    std::vector<ListSubscription> lists = SubscriptionsOrFail();
    // All names are checked before any list is asked, so a typing error in the last one costs no
    // download.
    for (const std::string& name : args.Positional()) {
        bool known = false;
        for (const ListSubscription& l : lists) known = known || l.name == name || l.source == name;
        if (!known)
            Fail(EXIT_USAGE, "no subscribed list is " + name + "; 'vantrel rules add " + name + "' subscribes to it");
    }
    ListUpdate update(registry, lists, FetchOptionsOf(args));
    // Set with or without names: naming a list asks it in addition to those that are due, not
    // instead of them.
    update.AskDue();
    update.SetForce(args.Has("--force"));
    // Turns each argument, which may be a name or a source, into the list's name, the only form
    // AskNow understands.
    for (const ListSubscription& l : lists)
        for (const std::string& name : args.Positional())
            if (l.name == name || l.source == name) update.AskNow(l.name);
    update.Run();
    return EXIT_OK;
}

// Only reads, and takes no lock, so it can answer while an update is fetching. A broken
// subscriptions file becomes one line of the text instead of ending the caller.
std::string ListsSummaryText() {
    std::string out;
    std::vector<ListSubscription> lists;
    std::string error;
    if (!ReadSubscriptions(ListsConfigPath(), &lists, &error)) return "lists: " + error + "\n";
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    out += "lists (" + ListsConfigPath() + "):\n";
    if (lists.empty()) out += "  none\n";
    for (const ListSubscription& l : lists) {
        ListState state = ReadListState(ListsDirectory() + "/" + l.name + ".state");
        std::string copy;
        const bool held = ReadHeldCopy(l, &copy);
        out += "  " + l.name + "  " + l.source + "\n    ";
        // A checked time of 0 means the source was never asked. Together with the copy this gives
        // three cases: nothing yet, a copy but no update so far, and the recorded figures of a
        // list that has been asked.
        if (state.checked == 0 && !held) {
            out += "no copy yet: 'vantrel rules update' fetches it\n";
            continue;
        }
        if (state.checked == 0) {
            out += "the copy shipped with the installation" +
                   (ListVersion(copy).empty() ? std::string() : ", version " + ListVersion(copy)) +
                   "; not updated yet\n";
            continue;
        }
        // The counts come from the saved state, so the lists need not be converted again. The
        // next-due part is shown for URLs only, and due > now is the exact opposite of the test in
        // Run.
        out += std::to_string(state.rules) + " rules, " + std::to_string(state.patterns) + " patterns" +
               (state.version.empty() ? std::string() : "; version " + state.version) + "; changed " +
               FormatTime(state.changed) + ", checked " + FormatTime(state.checked) +
               (l.IsUrl() ? (state.due > now ? ", next after " + FormatTime(state.due) : std::string(", due now"))
                          : std::string()) +
               "\n";
    }
    std::string mine;
    if (ReadInput(MyRulesPath(), &mine)) {
        // The user's rules have no state file, so they are converted afresh each time to get their
        // counts.
        ImportResult own = ConvertFilterList(mine);
        out += "my rules (" + MyRulesPath() + "): " + std::to_string(own.KeptRules()) + " rules, " +
               std::to_string(own.PatternCount()) + " patterns\n";
    } else {
        out += "my rules (" + MyRulesPath() + "): none (the file holds your own rules, Adblock Plus syntax)\n";
    }
    return out;
}

// Sets a switch when allow is true and removes one otherwise. For unallow no options are declared,
// so the tests for --sizes, --sizes-all and --list concern only the allow form.
int CommandAllow(int argc, char** argv, bool allow) {
    Arguments args(argc, argv, 2, allow ? kAllowHelp : kUnallowHelp, {},
                   allow ? std::vector<std::string>{"--sizes", "--sizes-all", "--list"} : std::vector<std::string>{});
    const std::string path = SiteSwitchesPath();
    std::string error;
    if (args.Has("--list")) {
        // Asks for zero positional arguments, so that a site given together with --list is refused
        // and not silently ignored.
        args.Positional(0, "no site with --list");
        std::vector<SiteSwitchEntry> entries;
        if (!ReadSiteSwitches(path, &entries, &error)) Fail(EXIT_INPUT, error + "; fix or remove the file");
        std::string out = "site switches (" + path + "):\n";
        if (entries.empty()) out += "  none: every site is filtered\n";
        for (const SiteSwitchEntry& e : entries)
            out += "  " + e.site + (e.value == SiteSwitch::Off       ? "  off (no filtering)\n"
                                    : e.value == SiteSwitch::NoSizes ? "  no-sizes (no removal by size)\n"
                                                                     : "  sizes-all (its own banner-sized images removed too)\n");
        WriteOutput("", out);
        return EXIT_OK;
    }
    std::string given = args.Positional(1, "one site name");
    std::string site = NormalizeSiteName(given);
    if (site.empty()) args.Usage("not a site name: " + given);
    // Full switching off is the default when neither option is given. Giving both is refused just
    // below, before anything is written.
    const SiteSwitch value = args.Has("--sizes")       ? SiteSwitch::NoSizes
                             : args.Has("--sizes-all") ? SiteSwitch::SizesAll
                                                       : SiteSwitch::Off;
    bool had = false;
    if (args.Has("--sizes") && args.Has("--sizes-all")) args.Usage("--sizes and --sizes-all exclude each other");
    // A null value asks for removal, and had reports whether there was a switch to remove, which
    // the next step needs to tell a real removal from one that changed nothing.
    if (!SetSiteSwitch(path, site, allow ? &value : nullptr, &had, &error))
        Fail(EXIT_INPUT, error + (error.find(path + ":") == 0 ? "; fix or remove the file" : ""));
    if (!allow && !had) {
        std::printf("%s had no switch in %s; nothing changed\n", site.c_str(), path.c_str());
        return EXIT_OK;
    }
    if (!allow)
        std::printf("%s and its subdomains are filtered again (%s)\n", site.c_str(), path.c_str());
    else if (args.Has("--sizes"))
        std::printf("%s and its subdomains: no removal by size (%s)\n", site.c_str(), path.c_str());
    else if (args.Has("--sizes-all"))
        std::printf("%s and its subdomains: its own images of a banner size are removed too (%s)\n", site.c_str(),
                    path.c_str());
    else
        std::printf("%s and its subdomains: filtering off (%s)\n", site.c_str(), path.c_str());
    return EXIT_OK;
}

}  // namespace host
}  // namespace vantrel
