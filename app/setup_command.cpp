/*
 * Carries out, or takes back, the changes that send a user's browsing through the local proxy.
 * SetupCommand reads the arguments, has FindPlaces work out the per-user paths, and hands them to
 * Setup or Undo. The CA comes first, because its fingerprint is what TrustIn looks for in each
 * browser store; without a CA the run ends, while trouble in a later step is printed and the next
 * step still runs. The steps note what they changed in one State, saved to disk at each note, and
 * Undo works from that record. Files that setup writes begin with a mark line, which tells them
 * from the user's own.
 */
#include "setup_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "certificate_builder.h"
#include "firefox_profiles.h"
#include "local_ca.h"
#include "rules_install.h"
#include "run_program.h"
#include "user_dirs.h"

namespace vantrel {
namespace app {

const char* const kSetupHelp =
    "usage: vantrel setup [--undo]\n"
    "\n"
    "Sets up filtered browsing for you, after the install, in five steps:\n"
    "  1. makes the local CA if there is none ('vantrel ca init')\n"
    "  2. has your browsers trust it: Chromium's certificate store ~/.pki/nssdb (made when missing)\n"
    "     and that of every Firefox profile in ~/.mozilla/firefox/profiles.ini (needs certutil,\n"
    "     Debian package libnss3-tools)\n"
    "  3. installs and starts the systemd user service vantrel-proxy, the proxy on 127.0.0.1:8118\n"
    "     with HTTPS filtering on\n"
    "  4. points GNOME's proxy settings at http://127.0.0.1:8118/proxy.pac (Chromium and Firefox\n"
    "     follow them)\n"
    "  5. sets http_proxy and auto_proxy for your next login in ~/.config/environment.d\n"
    "A step that cannot be done here (no systemd user session, no GNOME) is reported with what to\n"
    "do by hand, and setup goes on. Running it again changes nothing. What it changed is recorded\n"
    "in $XDG_CONFIG_HOME/vantrel/setup.state (else ~/.config/vantrel/setup.state).\n"
    "  --undo   take every step back: the CA out of every certificate store setup put it in, the\n"
    "           service stopped and removed, the proxy settings as they were before. The CA's\n"
    "           files stay (remove them with rm -r ~/.local/share/vantrel/ca*.pem)\n"
    "Exit codes: 0 the browsers trust the CA (with --undo: everything taken back), 1 usage, 2 no\n"
    "CA could be made, 9 a browser's certificate store could not be changed.\n";

namespace {

// Store entries are listed, added and deleted under this name. With another value, the entries of
// earlier runs would no longer be found by StoredFingerprint, and Undo would leave them in place.
constexpr const char* kNickname = "vantrel";
// The two URLs below repeat this address, and so do the help text and the advice in PointGnome, so
// a new port has to go into all of them.
constexpr const char* kListen = "127.0.0.1:8118";
constexpr const char* kPacUrl = "http://127.0.0.1:8118/proxy.pac";
constexpr const char* kProxyUrl = "http://127.0.0.1:8118";
constexpr const char* kUnitName = "vantrel-proxy.service";
// The test of ownership: a unit or environment file that begins with this line may be rewritten or
// deleted, another one is kept. If the wording changes, files written with the old one count as
// the user's own.
constexpr const char* kOurMark = "# Written by 'vantrel setup'; 'vantrel setup --undo' removes it.";

// Undo also answers kTrustFailed, for anything it could not take back, not just for certificate
// stores.
enum { kOk = 0, kUsage = 1, kNoCa = 2, kTrustFailed = 9 };

// Flushed line by line, so that progress shows before the next outside program runs, even when
// stdout is a pipe and would be buffered in blocks.
void Step(const std::string& text) { std::printf("%s\n", text.c_str()); std::fflush(stdout); }
void Detail(const std::string& text) { std::printf("    %s\n", text.c_str()); std::fflush(stdout); }

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Leaves text untouched when the file cannot be opened. InstallService counts on this: its string
// stays empty, differs from the wanted unit, and so the unit gets written.
bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

// mkdir -p; new folders are private to the user.
bool MakeDirs(const std::string& path, std::string* error) {
    // Cuts the path at each slash and at its end, parents first: "/a/b" makes "/a" at p = 2 and
    // "/a/b" at p = 4. Starting at 1 skips the root's own slash.
    for (size_t p = 1; p <= path.size(); ++p) {
        if (p < path.size() && path[p] != '/') continue;
        std::string part = path.substr(0, p);
        // EEXIST is the normal case for the upper folders, and a second run meets it at each
        // level.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Keeps a report to one line, as the tools may print several. Without a line break, find gives
// npos and substr takes the whole text.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? std::string("(no message)") : line;
}

// What setup changed, one "KEY<TAB>VALUE" a line, so that --undo takes back exactly that.
class State {
public:
    // A missing file gives an empty record, which is the state before the first setup. The heading
    // that Save writes has no tab and is skipped here for that reason. The split is at the first
    // tab, so a value may hold further tabs but a key may not.
    explicit State(std::string path) : m_path(std::move(path)) {
        std::string text;
        if (!ReadFile(m_path, &text)) return;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            size_t tab = line.find('\t');
            if (tab != std::string::npos) m_items.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        }
    }
    bool Has(const std::string& key, const std::string& value) const {
        for (const auto& i : m_items)
            if (i.first == key && i.second == value) return true;
        return false;
    }
    // Answers the first match, which suits the two gnome keys: PointGnome adds them once. Keys
    // that may have several values, such as nssdb and ca, are read through All or Has.
    bool Get(const std::string& key, std::string* value) const {
        for (const auto& i : m_items)
            if (i.first == key) {
                *value = i.second;
                return true;
            }
        return false;
    }
    // Returns a copy, so Undo can call Remove for the item at hand while it loops over the list.
    std::vector<std::string> All(const std::string& key) const {
        std::vector<std::string> v;
        for (const auto& i : m_items)
            if (i.first == key) v.push_back(i.second);
        return v;
    }
    // Values never hold a line break (paths with one are refused before they get here).
    void Add(const std::string& key, const std::string& value) {
        // A pair is held once however often setup runs. Saving at each call, not at the end, means
        // that an interrupted run leaves a record of the steps it had finished.
        if (!Has(key, value)) m_items.emplace_back(key, value);
        Save();
    }
    void Remove(const std::string& key, const std::string& value) {
        // erase moves the later items down and answers the position of the next one, so the
        // iterator advances by hand only when nothing was erased.
        for (auto it = m_items.begin(); it != m_items.end();)
            it = it->first == key && it->second == value ? m_items.erase(it) : it + 1;
        Save();
    }
    void RemoveKey(const std::string& key) {
        for (auto it = m_items.begin(); it != m_items.end();) it = it->first == key ? m_items.erase(it) : it + 1;
        Save();
    }
    bool Empty() const { return m_items.empty(); }
    const std::string& Path() const { return m_path; }

private:
    // Rewrites the whole file from memory. A failure gives a warning and no more: the list in
    // memory stays right for the rest of this run, but a later --undo would not know of the
    // change. The folder is made here because the first save may come before anything else has
    // created it.
    void Save() {
        std::string text = "# vantrel setup: what it changed, for 'vantrel setup --undo'\n";
        for (const auto& i : m_items) text += i.first + "\t" + i.second + "\n";
        std::string error, dir = m_path.substr(0, m_path.find_last_of('/'));
        if (!MakeDirs(dir, &error) || !host::WriteFileAtomically(m_path, text, &error))
            Detail("warning: cannot record the change in " + m_path + ": " + error);
    }
    std::string m_path;
    std::vector<std::pair<std::string, std::string>> m_items;
};

struct Places {
    std::string home, configBase, statePath, caDir, chromiumDb, firefoxRoot, unitPath, envPath;
};

bool FindPlaces(Places* p, std::string* error) {
    p->home = Env("HOME");
    std::string config = host::UserConfigDir();
    if (p->home.empty() || p->home[0] != '/' || config.empty()) {
        *error = "HOME is not set to a folder";
        return false;
    }
    // Drops the last part of the program's own folder, for example /home/u/.config/vantrel to
    // /home/u/.config, because the systemd and environment.d folders lie beside it, not in it.
    p->configBase = config.substr(0, config.find_last_of('/'));
    p->statePath = config + "/setup.state";
    p->caDir = tls::DefaultCaDirectory();
    p->chromiumDb = p->home + "/.pki/nssdb";
    p->firefoxRoot = p->home + "/.mozilla/firefox";
    p->unitPath = p->configBase + "/systemd/user/" + kUnitName;
    p->envPath = p->configBase + "/environment.d/60-vantrel-proxy.conf";
    return true;
}

// ---- step 2: the browsers' certificate stores --------------------------------------------------

std::string DbArg(const std::string& db) { return "sql:" + db; }

// The fingerprint of the certificate the store holds under our nickname; empty when none.
std::string StoredFingerprint(const std::string& db) {
    // With -a certutil prints the certificate as PEM, which is parsed and hashed here, so that
    // certificates are compared by content and not by nickname. An unknown nickname, a store that
    // cannot be read and output that does not parse all answer the same empty string.
    ProgramResult r = RunProgram({"certutil", "-d", DbArg(db), "-L", "-n", kNickname, "-a"});
    if (!r.Ok()) return std::string();
    tls::CertPtr cert = tls::ReadCertificatePem(r.output);
    return cert ? tls::Sha256Fingerprint(cert.get()) : std::string();
}

// Puts the CA into one store. Answers false when the store does not trust it afterwards.
bool TrustIn(const std::string& db, const std::string& label, const std::string& caFile,
             const std::string& fingerprint, State* state) {
    std::string error;
    // A missing store is created first, with an empty password so that certutil has nothing to
    // ask; its standard input is /dev/null and could not answer.
    if (!Exists(db + "/cert9.db")) {
        if (!MakeDirs(db, &error)) {
            Detail(label + ": " + error);
            return false;
        }
        ProgramResult made = RunProgram({"certutil", "-d", DbArg(db), "-N", "--empty-password"});
        if (!made.Ok()) {
            Detail(label + ": cannot create the certificate store " + db + ": " + FirstLine(made.output));
            return false;
        }
        Detail(label + ": made the certificate store " + db);
    }
    std::string stored = StoredFingerprint(db);
    // Returns without a record. If someone added this same CA before setup did, it is not noted as
    // setup's, and Undo leaves it where it is.
    if (stored == fingerprint) {
        Detail(label + ": trusts the CA already (" + db + ")");
        return true;
    }
    // An older CA of ours (from before 'vantrel ca init --force') goes; anyone else's stays.
    if (!stored.empty() && state->Has("nssdb", db) && state->Has("ca", stored)) RunProgram({"certutil", "-d", DbArg(db), "-D", "-n", kNickname});
    // The three fields of "C,," are trust for TLS, mail and code signing: the CA may vouch for web
    // servers and gets no trust for the other two.
    ProgramResult added = RunProgram({"certutil", "-d", DbArg(db), "-A", "-t", "C,,", "-n", kNickname, "-i", caFile});
    // The store is read back as well, so an exit code of 0 alone does not count as success.
    if (!added.Ok() || StoredFingerprint(db).empty()) {
        Detail(label + ": cannot add the CA to " + db + ": " + FirstLine(added.output));
        return false;
    }
    // Undo needs both notes: nssdb says which stores to visit, ca which certificates found there
    // are setup's. Fingerprints of earlier CAs stay listed, so a store that still holds an old one
    // is recognised and can be updated on the next run.
    state->Add("ca", fingerprint);
    state->Add("nssdb", db);
    Detail(label + ": now trusts the CA (" + db + ")");
    return true;
}

// ---- step 3: the systemd user service ----------------------------------------------------------

bool UserSystemd() {
    // Finding systemctl is not enough, since it may be installed where no user manager runs.
    // show-environment needs an answer from that manager, and the short limit keeps a silent one
    // from holding up setup for a minute.
    return ProgramExists("systemctl") && RunProgram({"systemctl", "--user", "show-environment"}, 15).Ok();
}

std::string ProgramPath() {
    char exe[4096];
    // The link names the running binary by its full path, so the unit does not depend on PATH.
    // readlink adds no terminating null, hence the string is built with the length n. On failure
    // the answer is empty, which UnitSafe rejects, and the user is told to start the proxy by
    // hand.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

// systemd reads %, $, quotes and backslashes itself: such paths are not written into a unit.
bool UnitSafe(const std::string& s) { return !s.empty() && s.find_first_of("%$\"\\\n'") == std::string::npos; }

// The text has to come out the same for the same input, as InstallService compares it with the
// file on disk to decide whether to write and restart. A time or a counter in it would cause a
// restart at each run.
std::string UnitText(const std::string& program, const std::string& registry) {
    std::string text = std::string(kOurMark) + "\n[Unit]\nDescription=Vantrel ad-filtering HTTP proxy (" + kListen +
                       ")\nAfter=network.target\n\n[Service]\n";
    // The quotes keep a path with spaces in one piece; systemd would otherwise split the line into
    // several assignments.
    if (!registry.empty()) text += "Environment=\"QUORVANE_REGISTRY=" + registry + "\"\n";
    // The service does not inherit the variables of the shell that runs setup, so this one is
    // handed over in the unit. A relative value, or one UnitSafe rejects, is left out and the rest
    // of the unit is still written.
    std::string data = Env("XDG_DATA_HOME");
    if (!data.empty() && data[0] == '/' && UnitSafe(data)) text += "Environment=\"XDG_DATA_HOME=" + data + "\"\n";
    text += "ExecStart=\"" + program + "\" proxy --listen " + kListen + " --inspect-tls\n";
    // Here the dollar sign is meant for systemd, which puts in the process ID of the service.
    text += "ExecReload=/bin/kill -HUP $MAINPID\nRestart=on-failure\n\n[Install]\nWantedBy=default.target\n";
    return text;
}

void InstallService(const Places& places, State* state) {
    Step("[3/5] the proxy as a systemd user service");
    const std::string byHand = "start the proxy yourself and keep it running: vantrel proxy --inspect-tls";
    if (!UserSystemd()) {
        Detail("no systemd user session here (systemctl --user does not answer)");
        Detail("by hand: " + byHand);
        return;
    }
    const std::string program = ProgramPath();
    const std::string registry = host::FindRegistryFile().path;
    if (!UnitSafe(program) || (!registry.empty() && !UnitSafe(registry))) {
        Detail("the installation's path holds a character a unit file cannot carry: " + program);
        Detail("by hand: " + byHand);
        return;
    }
    const std::string text = UnitText(program, registry);
    std::string current, error;
    const bool present = ReadFile(places.unitPath, &current);
    bool changed = false;
    // Tested before the comparison with the new text, so that a user's own unit of the same name
    // is neither overwritten nor enabled, and nothing about it is recorded.
    if (present && current.compare(0, std::strlen(kOurMark), kOurMark) != 0) {
        Detail(places.unitPath + " is one of your own: kept as it is, and left to you to start");
        return;
    }
    // True for a missing file, and also for a unit of setup's own whose content is out of date,
    // for example after the program has moved to another path.
    if (current != text) {
        std::string dir = places.unitPath.substr(0, places.unitPath.find_last_of('/'));
        if (!MakeDirs(dir, &error) || !host::WriteFileAtomically(places.unitPath, text, &error)) {
            Detail("cannot write " + places.unitPath + ": " + error);
            Detail("by hand: " + byHand);
            return;
        }
        state->Add("unit", places.unitPath);
        changed = true;
        Detail("wrote " + places.unitPath);
    }
    // Must come before enable, or the manager may work with the unit as it last read it. It runs
    // for an unchanged file too, in case an earlier run wrote the file and stopped before this
    // point.
    RunProgram({"systemctl", "--user", "daemon-reload"});
    ProgramResult enabled = RunProgram({"systemctl", "--user", "enable", "--now", kUnitName});
    if (!enabled.Ok()) {
        Detail("systemctl --user enable --now " + std::string(kUnitName) + " failed: " + FirstLine(enabled.output));
        Detail("by hand: " + byHand);
        return;
    }
    // Kept apart from the unit note: the file may be written while enabling fails, and Undo then
    // deletes the file without trying to stop a service that was not enabled.
    state->Add("service", kUnitName);
    // enable --now starts a stopped service but leaves a running one alone, which would go on with
    // the old command line after the unit was rewritten.
    if (changed) RunProgram({"systemctl", "--user", "restart", kUnitName});
    // Asked separately, because enable can succeed for a program that exits right after its start,
    // as it might when the port is taken.
    if (RunProgram({"systemctl", "--user", "is-active", "--quiet", kUnitName}).Ok())
        Detail("the service runs: the proxy listens on " + std::string(kListen));
    else
        Detail("the service did not start (journalctl --user -u vantrel-proxy says why; is " + std::string(kListen) +
               " taken by a proxy you started yourself?)");
}

// ---- step 4: GNOME's proxy settings ------------------------------------------------------------

// Chromium and Firefox follow GNOME's proxy settings only inside a GNOME session.
bool GnomeSettings() {
    // The variable may be a list such as "ubuntu:GNOME", so the name is searched for and not
    // compared.
    if (Env("XDG_CURRENT_DESKTOP").find("GNOME") == std::string::npos || !ProgramExists("gsettings")) return false;
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    // gsettings reaches the stored settings over the session bus. Without an address in the
    // environment, the socket "bus" in the runtime folder is accepted in its place.
    if (Env("DBUS_SESSION_BUS_ADDRESS").empty() && (runtime.empty() || !Exists(runtime + "/bus"))) return false;
    // RunProgram merges standard error into the output, which is what lets the test below see the
    // warning about the memory store.
    ProgramResult r = RunProgram({"gsettings", "get", "org.gnome.system.proxy", "mode"}, 15);
    // Without dconf, gsettings falls back to a memory store that forgets at once.
    return r.Ok() && r.output.find("memory") == std::string::npos;
}

// Values stay in the form gsettings prints, quotes included: the mode reads 'none', not none. That
// is why comparisons elsewhere carry the inner quotes, and why Undo can pass a recorded value
// straight back to gsettings set. An empty answer means the call failed, since an empty setting
// prints as two quotes.
std::string GsettingsGet(const char* key) {
    ProgramResult r = RunProgram({"gsettings", "get", "org.gnome.system.proxy", key}, 15);
    std::string v = r.Ok() ? r.output : std::string();
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

void PointGnome(State* state) {
    Step("[4/5] the desktop's proxy settings");
    if (!GnomeSettings()) {
        Detail("no GNOME settings here (gsettings with a desktop session)");
        Detail(std::string("by hand: set the proxy of your desktop or browser to the PAC file ") + kPacUrl +
               ", or its HTTP and HTTPS proxy to 127.0.0.1 port 8118; Chromium: --proxy-pac-url=" + kPacUrl);
        return;
    }
    std::string mode = GsettingsGet("mode"), url = GsettingsGet("autoconfig-url");
    if (mode == "'auto'" && url == std::string("'") + kPacUrl + "'") {
        Detail("GNOME uses the proxy already");
        return;
    }
    std::string ignored;
    // The old values are noted before the change, so an interruption in between can still be
    // undone. Notes from an earlier run are kept: if that run recorded 'none', a repeat that finds
    // setup's own values half applied does not replace it.
    if (!state->Get("gnome-mode", &ignored)) {
        state->Add("gnome-mode", mode);
        state->Add("gnome-autoconfig-url", url);
    }
    // The address goes in before the mode, so the desktop does not switch to automatic with an old
    // address. The chain stops at the first failure, and the mode is read back because the exit
    // code alone does not show that the setting was kept.
    if (!RunProgram({"gsettings", "set", "org.gnome.system.proxy", "autoconfig-url", kPacUrl}).Ok() ||
        !RunProgram({"gsettings", "set", "org.gnome.system.proxy", "mode", "auto"}).Ok() ||
        GsettingsGet("mode") != "'auto'") {
        Detail("gsettings could not change the proxy settings");
        return;
    }
    Detail(std::string("GNOME's proxy: automatic, from ") + kPacUrl + " (was " + mode + ")");
}

// ---- step 5: the environment of the next login ------------------------------------------------

void WriteEnvironment(const Places& places, State* state) {
    Step("[5/5] the proxy for command-line programs");
    // https_proxy is left out: programs that use the system's certificate store would meet the
    // local CA, which only the browsers trust.
    std::string text = std::string(kOurMark) + "\nhttp_proxy=" + kProxyUrl + "\nHTTP_PROXY=" + kProxyUrl +
                       "\nauto_proxy=" + kPacUrl + "\nno_proxy=localhost,127.0.0.1,::1\n";
    std::string current, error;
    bool present = ReadFile(places.envPath, &current);
    // The whole text is compared first, so an up-to-date file is left alone; the mark then decides
    // whether a differing file may be replaced.
    if (present && current == text) {
        Detail(places.envPath + " is in place");
        return;
    }
    if (present && current.compare(0, std::strlen(kOurMark), kOurMark) != 0) {
        Detail(places.envPath + " is one of your own: kept as it is");
        return;
    }
    std::string dir = places.envPath.substr(0, places.envPath.find_last_of('/'));
    if (!MakeDirs(dir, &error) || !host::WriteFileAtomically(places.envPath, text, &error)) {
        Detail("cannot write " + places.envPath + ": " + error);
        return;
    }
    // Files in environment.d are read when the user's session starts, so programs already running
    // do not see the change; hence the export line offered in the message.
    state->Add("environment", places.envPath);
    Detail("wrote " + places.envPath + " (http_proxy and auto_proxy from your next login on; now: export "
           "http_proxy=" + kProxyUrl + ")");
}

// ---- the whole ---------------------------------------------------------------------------------

int Setup(const Places& places) {
    State state(places.statePath);
    Step("[1/5] the local CA");
    std::string error;
    switch (tls::InitLocalCa(places.caDir, false, &error)) {
        case tls::CaInitResult::kMade:
            Detail("made " + tls::CaCertificatePath(places.caDir) + " (its key readable by you alone)");
            break;
        case tls::CaInitResult::kExists:
            Detail("kept " + tls::CaCertificatePath(places.caDir));
            break;
        case tls::CaInitResult::kFailed:
            Detail("cannot make the CA: " + error);
            return kNoCa;
    }
    const std::string caFile = tls::CaCertificatePath(places.caDir);
    // Loaded from the same folder that caFile names, so the fingerprint belongs to the certificate
    // that certutil imports, whether it was just made or kept from before.
    tls::CertPtr ca = tls::LoadCaCertificate(places.caDir, &error);
    if (!ca) {
        Detail("cannot read the CA: " + error);
        return kNoCa;
    }
    const std::string fingerprint = tls::Sha256Fingerprint(ca.get());

    Step("[2/5] the browsers' trust in the CA");
    bool trusted = true;
    if (!ProgramExists("certutil")) {
        Detail("certutil is missing: sudo apt-get install libnss3-tools, then run 'vantrel setup' again");
        trusted = false;
    } else if (places.chromiumDb.find('\n') != std::string::npos) {
        trusted = false;
    } else {
        // TrustIn stands to the left of &&, here and in the Firefox loop, so it still runs after
        // an earlier store has failed. The other way round, one failure would skip the remaining
        // stores.
        trusted = TrustIn(places.chromiumDb, "Chromium", caFile, fingerprint, &state) && trusted;
        FirefoxProfiles firefox = ReadFirefoxProfiles(places.firefoxRoot);
        // Refused profiles are reported but do not clear trusted, so they have no effect on the
        // exit code.
        for (const std::string& refused : firefox.refused) Detail("Firefox: profile not used: " + refused);
        for (const std::string& dir : firefox.dirs)
            if (dir.find('\n') == std::string::npos)
                trusted = TrustIn(dir, "Firefox", caFile, fingerprint, &state) && trusted;
        if (firefox.dirs.empty()) Detail("Firefox: no profile yet (run 'vantrel setup' again after Firefox's first start)");
    }
    if (!trusted)
        Detail("by hand: certutil -d sql:$HOME/.pki/nssdb -A -t C,, -n vantrel -i " + caFile +
               " (and the same with -d sql:PROFILE for each Firefox profile)");

    InstallService(places, &state);
    PointGnome(&state);
    WriteEnvironment(places, &state);

    // The trust alone decides between 0 and 9. A missing systemd session or desktop has been
    // reported by its own step and still ends in 0.
    if (!trusted) {
        Step("not done: the browsers do not trust the CA yet, so HTTPS pages would fail through the proxy");
        return kTrustFailed;
    }
    Step("done: browse through the proxy; http://vantrel.proxy/ is its status page. 'vantrel setup --undo' "
         "takes it all back.");
    return kOk;
}

// Proxy settings go back before the service stops, so that the desktop is not left pointing at a
// proxy that has gone. An item leaves the record when it is dealt with and stays when its command
// fails, so a second --undo picks up what is left.
int Undo(const Places& places) {
    State state(places.statePath);
    bool complete = true;
    Step("[1/4] the desktop's proxy settings");
    std::string mode, url;
    if (state.Get("gnome-mode", &mode)) {
        state.Get("gnome-autoconfig-url", &url);
        // An empty url was noted when setup could not read the old address, and then there is
        // nothing to restore. An address that was merely unset was noted as two quotes, is not
        // empty, and is written back.
        bool ok = ProgramExists("gsettings") &&
                  RunProgram({"gsettings", "set", "org.gnome.system.proxy", "mode", mode}).Ok() &&
                  (url.empty() || RunProgram({"gsettings", "set", "org.gnome.system.proxy", "autoconfig-url", url}).Ok());
        if (ok) {
            state.RemoveKey("gnome-mode");
            state.RemoveKey("gnome-autoconfig-url");
            Detail("GNOME's proxy is back to " + mode);
        } else {
            complete = false;
            Detail("gsettings could not restore the proxy mode " + mode + "; kept in " + state.Path());
        }
    } else {
        Detail("setup did not change them");
    }
    for (const std::string& file : state.All("environment")) {
        std::string current;
        // The mark is tested again, as the user may have replaced the file since setup. Without
        // the mark the file stays on disk and its note is dropped.
        if (ReadFile(file, &current) && current.compare(0, std::strlen(kOurMark), kOurMark) == 0) unlink(file.c_str());
        state.Remove("environment", file);
        Detail("removed " + file);
    }

    Step("[2/4] the systemd user service");
    if (state.Has("service", kUnitName)) {
        // Done while the unit file still exists, since disable reads its [Install] section; the
        // loop below deletes the file afterwards.
        if (UserSystemd() && RunProgram({"systemctl", "--user", "disable", "--now", kUnitName}).Ok()) {
            state.Remove("service", kUnitName);
            Detail("stopped and disabled " + std::string(kUnitName));
        } else {
            complete = false;
            Detail("systemctl --user disable --now " + std::string(kUnitName) + " failed");
        }
    }
    for (const std::string& unit : state.All("unit")) {
        std::string current;
        if (ReadFile(unit, &current) && current.compare(0, std::strlen(kOurMark), kOurMark) == 0) unlink(unit.c_str());
        state.Remove("unit", unit);
        // Makes the manager forget the unit whose file has just gone.
        if (UserSystemd()) RunProgram({"systemctl", "--user", "daemon-reload"});
        Detail("removed " + unit);
    }
    if (state.All("unit").empty() && !state.Has("service", kUnitName)) Detail("no service of setup's left");

    Step("[3/4] the CA out of the browsers' certificate stores");
    const bool certutil = ProgramExists("certutil");
    for (const std::string& db : state.All("nssdb")) {
        if (!certutil) {
            complete = false;
            Detail(db + ": certutil is missing (sudo apt-get install libnss3-tools)");
            continue;
        }
        // Only a certificate that setup put there leaves.
        std::string stored = StoredFingerprint(db);
        // The certificate now under the nickname need not be the one setup added. If setup noted
        // fingerprint A and the store holds B, B stays, the store leaves the record, and the undo
        // still counts as complete.
        if (stored.empty() || !state.Has("ca", stored)) {
            state.Remove("nssdb", db);
            Detail(db + (stored.empty() ? ": holds no CA of setup's" : ": holds a CA setup did not add: kept"));
            continue;
        }
        if (RunProgram({"certutil", "-d", DbArg(db), "-D", "-n", kNickname}).Ok()) {
            state.Remove("nssdb", db);
            Detail(db + ": the CA is out");
        } else {
            complete = false;
            Detail(db + ": certutil could not remove the CA");
        }
    }

    // The fingerprints are needed for as long as a store is outstanding: a repeated --undo without
    // them would take setup's own CA for a foreign one and keep it.
    if (state.All("nssdb").empty()) state.RemoveKey("ca");

    Step("[4/4] the record of the set-up");
    // An entry under a key that no step above handles also keeps the file. With no earlier setup
    // the record is empty, so the run ends in 0; the bare heading that RemoveKey has just saved is
    // deleted again.
    if (complete && state.Empty()) {
        unlink(places.statePath.c_str());
        Detail("removed " + places.statePath + "; the CA's files stay in " + places.caDir);
        return kOk;
    }
    Detail("what could not be taken back stays recorded in " + places.statePath + "; run 'vantrel setup --undo' again");
    return kTrustFailed;
}

}  // namespace

int SetupCommand(int argc, char** argv) {
    bool undo = false;
    // Nothing is changed until the whole line has been read, so "--undo --help" prints the help
    // and undoes nothing, and an unknown word after --undo stops the run.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kSetupHelp, stdout);
            return kOk;
        }
        if (a == "--undo") {
            undo = true;
        } else {
            std::fprintf(stderr, "vantrel: unknown argument for setup: %s\n\n%s", a.c_str(), kSetupHelp);
            return kUsage;
        }
    }
    Places places;
    std::string error;
    if (!FindPlaces(&places, &error)) {
        std::fprintf(stderr, "vantrel setup: %s\n", error.c_str());
        return kUsage;
    }
    return undo ? Undo(places) : Setup(places);
}

}  // namespace app
}  // namespace vantrel
