// The everyday rule commands as a user runs them: install, allow and unallow, a site's rules, the
// version, finding the installation, telling a running proxy to reload, and files that survive a
// write that fails part-way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "host_e2e_support.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The rules most tests start from: one blocking pattern and one size, both under the defaults.
// Whether old-ads.test is still blocked then tells if this set is in force.
const char* const kOldRules =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Patterns]\r\n"
    "\"old-ads.test\"=dword:00000001\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Sizes]\r\n"
    "\"468X60\"=dword:00000001\r\n\r\n";

// Four address rules, among them an exception for /house/ and one bound to news.test, and two
// hiding rules, one for every site and one for news.test only. Together they give a list something
// to put in the defaults, in a site and in the hiding store.
const char* const kList =
    "[Adblock Plus 2.0]\n! Title: test list\n||new-ads.test^\n@@||new-ads.test/house/\n/banner-ad.\n"
    "||frame-ads.test^$domain=news.test\n##.sponsor\nnews.test##.promo\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A scratch folder for the switches file, the proxy's pid file and the user's folders (with a
// lists file that subscribes to no list), handed to every command.
class Scratch {
public:
    Scratch() {
        // Creates the config folder as well as the one inside it; the lists file can only be
        // written once they exist.
        std::filesystem::create_directories(File("config/vantrel"));
        WriteWholeFile(File("config/vantrel/lists.conf"), "# no lists\n");
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    // Every location handed to a command lies inside this object's own folder, so a run does not
    // read or change the files of the user who runs the tests, and two tests do not see each
    // other's switches.
    std::vector<std::string> Env() const {
        return {"VANTREL_SITES=" + File("sites.conf"), "XDG_RUNTIME_DIR=" + m_dir.path(),
                "XDG_CONFIG_HOME=" + File("config"), "XDG_DATA_HOME=" + File("data")};
    }

private:
    TempDirectory m_dir;
};

// Commands that ask the filter itself, such as request and page, need the built module; its option
// and path go behind the given arguments. Commands that only change files are run without it.
ProcessResult Vantrel(const Scratch& scratch, std::vector<std::string> args, bool withModule = false) {
    if (withModule) {
        args.push_back("--module");
        args.push_back(BuiltModulePath("vantrel_adblock"));
    }
    return RunProcess(BuiltProgramPath("vantrel"), args, scratch.Env());
}

// Runs vantrel with a limit on the size of any file it writes, the signal for it ignored, so that
// writes past the limit fail as on a full disk. Answers the exit code.
int VantrelWithFileSizeLimit(const Scratch& scratch, const std::vector<std::string>& args, rlim_t limit) {
    std::vector<std::string> env = scratch.Env();
    // The limit and the ignored signal are set in a child, so the test process keeps its own. Both
    // stay in force across exec, so a write past the limit returns an error to vantrel instead of
    // ending it.
    pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit rl = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::signal(SIGXFSZ, SIG_IGN);
        // putenv keeps the pointer it is given and does not copy the text. That is fine here
        // because env lives until exec takes over the environment.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        // Only the exit code is wanted from these runs, so both output streams are dropped.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::string program = BuiltProgramPath("vantrel");
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // exec finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A process ended by a signal gives -1, which cannot be taken for an exit code; a program that
    // could not be started gives 127. Neither equals the 2 that the tests expect from a failed
    // write.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    // The -A option lists names that begin with a dot too, but not the folder itself or its
    // parent, so a hidden temporary file would be seen. Written to a pipe, ls puts one name on
    // each line.
    ProcessResult ls = RunProcess("/bin/ls", {"-A", dir});
    std::istringstream in(ls.out);
    std::string name;
    while (std::getline(in, name)) names.push_back(name);
    return names;
}

TEST(RulesCommands, EveryNewCommandHasHelp) {
    Scratch scratch;
    const std::vector<std::vector<std::string>> commands = {
        {"rules", "install"}, {"rules", "update"}, {"rules", "add"}, {"rules", "remove"}, {"allow"}, {"unallow"}};
    for (std::vector<std::string> command : commands) {
        // Joins the words of a two-word command, as the usage line shows them: "rules" and
        // "install" become "rules install".
        std::string name = command.size() == 2 ? command[0] + " " + command[1] : command[0];
        command.push_back("--help");
        ProcessResult r = Vantrel(scratch, command);
        EXPECT_EQ(r.exitCode, 0) << name;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the output begins with the usage line.
        EXPECT_EQ(r.out.rfind("usage: vantrel " + name, 0), 0u) << r.out;
    }
    ProcessResult all = Vantrel(scratch, {"--help"});
    for (const char* line : {"  rules install FILE", "  rules update", "  rules add URL|FILE", "  allow SITE", "  unallow SITE", "  --version"})
        EXPECT_TRUE(Contains(all.out, line)) << line;
    ProcessResult version = Vantrel(scratch, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("vantrel ", 0), 0u);
    // "vantrel " takes positions 0 to 7, so a first digit at 8 means that the number follows the
    // name directly.
    EXPECT_EQ(version.out.find_first_of("0123456789"), 8u) << version.out;
}

// A filter list is added to the lists (never replacing them); registry text is the whole rule set.
TEST(RulesCommands, InstallAddsAListOrInstallsARuleSetAndAFailureKeepsTheOldOnes) {
    Scratch scratch;
    InstalledFilter installed(kOldRules);
    const std::string registry = installed.RegistryFile();
    WriteWholeFile(scratch.File("list.txt"), kList);
    WriteWholeFile(scratch.File("page.html"), "<!DOCTYPE html>\n<p>Not a list at all.</p>\n");
    // This is valid registry text, but its key lies outside the rules and would change where the
    // program is installed. Such a file has to be refused as a whole.
    WriteWholeFile(scratch.File("elsewhere.reg"),
                   "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps]\r\n"
                   "\"Tessmar\"=\"/tmp/evil\"\r\n");
    const std::string before = ReadWholeFile(registry);
    // The exit codes separate the causes: 6 for content that is not acceptable, 2 for a file that
    // cannot be read, 1 for a wrong command line.
    struct Failure {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } failures[] = {
        {{"rules", "install", scratch.File("page.html")}, 6, "is not a filter list: it is HTML or XML markup"},
        {{"rules", "install", scratch.File("elsewhere.reg")}, 6, "may hold only keys under"},
        {{"rules", "install", scratch.File("missing.txt")}, 2, "cannot read"},
        {{"rules", "install"}, 1, "expected one rules file"},
    };
    for (const Failure& f : failures) {
        ProcessResult r = Vantrel(scratch, f.args);
        EXPECT_EQ(r.exitCode, f.exitCode) << f.args.back() << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, f.message)) << r.err;
        // The texts are compared inside EXPECT_TRUE so that a failure does not print two whole
        // registry files.
        EXPECT_TRUE(ReadWholeFile(registry) == before) << f.args.back();
    }
    // A write that fails part-way (a full disk) leaves the old file, and no temporary file.
    EXPECT_EQ(VantrelWithFileSizeLimit(scratch, {"rules", "install", scratch.File("list.txt")}, before.size() / 2), 2);
    EXPECT_TRUE(ReadWholeFile(registry) == before);
    // A temporary file would stand in the registry's own folder under the registry's name plus
    // ".tmp", so names are checked for that beginning.
    const std::string base = registry.substr(registry.find_last_of('/') + 1);
    for (const std::string& name : FilesIn(registry.substr(0, registry.find_last_of('/'))))
        EXPECT_NE(name.rfind(base + ".tmp", 0), 0u) << name;
    // The old rules must still work after all the failed installs, not just be present in the
    // file.
    EXPECT_EQ(Vantrel(scratch, {"request", "http://old-ads.test/b.gif"}, true).out, "blocked\n");

    ProcessResult ok = Vantrel(scratch, {"rules", "install", scratch.File("list.txt")});
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    // The list is named after its file without the extension. No proxy is found because the
    // scratch runtime folder holds no pid file.
    EXPECT_TRUE(Contains(ok.out, "installed 7 patterns in 2 sites into " + registry + ", from list\nno running proxy\n"))
        << ok.out;
    std::string after = ReadWholeFile(registry);
    // The old pattern came from no list, so it is not in the set that is built from the lists.
    EXPECT_FALSE(Contains(after, "old-ads.test"));
    EXPECT_TRUE(Contains(after, "\"Tessmar\"="));  // the installation's own key stays
    EXPECT_EQ(Vantrel(scratch, {"request", "http://old-ads.test/b.gif"}, true).out, "passed\n");
    EXPECT_EQ(Vantrel(scratch, {"request", "http://cdn.new-ads.test/b.gif"}, true).out, "blocked\n");
    // The address lies under the blocked host, but the list's exception for /house/ lets it pass.
    EXPECT_EQ(Vantrel(scratch, {"request", "http://new-ads.test/house/b.gif"}, true).out, "passed\n");
    // The list's element hiding goes beside the registry file.
    const std::string hiding = registry.substr(0, registry.rfind('.')) + ".elemhide";
    // After the version line each selector has a line of its own, with a dash in place of the site
    // when it applies everywhere.
    EXPECT_EQ(ReadWholeFile(hiding), "! vantrel element hiding 1\nR - .sponsor\nR news.test .promo\n");
    EXPECT_TRUE(Contains(ok.err, "element hiding: 2 selectors (1 generic, 1 for sites)")) << ok.err;

    // Registry text installs as it is; installing again gives the same file. It has no element
    // hiding, so the store is emptied with the rules it went with.
    ProcessResult reg = Vantrel(scratch, {"import-easylist", scratch.File("list.txt"), "-o", scratch.File("rules.reg"),
                                          "--elemhide", scratch.File("rules.elemhide")});
    ASSERT_EQ(reg.exitCode, 0) << reg.err;
    EXPECT_EQ(ReadWholeFile(scratch.File("rules.elemhide")), ReadWholeFile(hiding));
    ProcessResult again = Vantrel(scratch, {"rules", "install", scratch.File("rules.reg")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(ReadWholeFile(registry) == after);
    EXPECT_EQ(ReadWholeFile(hiding), "! vantrel element hiding 1\n");

    // A second list joins the first, and the user's own rules sit on top of both.
    WriteWholeFile(scratch.File("second.txt"), "[Adblock Plus 2.0]\n||second-ads.test^\n");
    WriteWholeFile(scratch.File("config/vantrel/my-rules.txt"), "||own-ads.test^\n@@||cdn.new-ads.test^\n");
    ProcessResult second = Vantrel(scratch, {"rules", "install", scratch.File("second.txt")});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(Contains(second.out, "from list, second and your own rules\n")) << second.out;
    EXPECT_EQ(Vantrel(scratch, {"request", "http://second-ads.test/b.gif"}, true).out, "blocked\n");
    EXPECT_EQ(Vantrel(scratch, {"request", "http://own-ads.test/b.gif"}, true).out, "blocked\n");
    EXPECT_EQ(Vantrel(scratch, {"request", "http://cdn.new-ads.test/b.gif"}, true).out, "passed\n");
    EXPECT_EQ(Vantrel(scratch, {"request", "http://www.new-ads.test/b.gif"}, true).out, "blocked\n");
    // A file list is read again at each update.
    WriteWholeFile(scratch.File("second.txt"), "[Adblock Plus 2.0]\n||second-ads.test^\n||third-ads.test^\n");
    ProcessResult update = Vantrel(scratch, {"rules", "update"});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(Vantrel(scratch, {"request", "http://third-ads.test/b.gif"}, true).out, "blocked\n");
    // A rule set installed over the lists' rules is replaced by the next update, lists unchanged or not.
    ASSERT_EQ(Vantrel(scratch, {"rules", "install", scratch.File("rules.reg")}).exitCode, 0);
    // rules.reg was made from the first list alone, so the hosts of the second list pass again.
    EXPECT_EQ(Vantrel(scratch, {"request", "http://third-ads.test/b.gif"}, true).out, "passed\n");
    // The lists have not changed since the last update, but the rules in place are no longer
    // theirs, so the update has to rebuild and may not stop at unchanged lists.
    ProcessResult rebuilt = Vantrel(scratch, {"rules", "update"});
    EXPECT_TRUE(Contains(rebuilt.out, "from list, second and your own rules")) << rebuilt.out << rebuilt.err;
    EXPECT_EQ(Vantrel(scratch, {"request", "http://third-ads.test/b.gif"}, true).out, "blocked\n");
    // The rebuild has just put the lists' own rules back, so a further update finds nothing to do.
    EXPECT_TRUE(Contains(Vantrel(scratch, {"rules", "update"}).out, "up to date"));
}

TEST(RulesCommands, ImportAndPageOutputsSurviveAWriteThatFails) {
    Scratch scratch;
    InstalledFilter installed(kOldRules);
    std::string list = "[Adblock Plus 2.0]\n";
    // 400 rules make the converted file larger than the 4096-byte limit used below, so the write
    // fails after it has begun.
    for (int i = 0; i < 400; ++i) list += "||ads" + std::to_string(i) + ".example^\n";
    WriteWholeFile(scratch.File("list.txt"), list);
    std::string page = "<p>";
    // The page is built from 400 links with text between them, so that its output also goes past
    // its limit of 1024 bytes.
    for (int i = 0; i < 400; ++i) page += "<a href=\"http://old-ads.test/" + std::to_string(i) + "\">ad</a> text ";
    WriteWholeFile(scratch.File("page.html"), page);
    const std::string old = "the old content, which must survive\n";
    for (const char* out : {"out.reg", "out.html"}) WriteWholeFile(scratch.File(out), old);

    // Exit code 2 reports the failed write, and the file already at the output path must keep its
    // old content.
    EXPECT_EQ(VantrelWithFileSizeLimit(scratch, {"import-easylist", scratch.File("list.txt"), "-o", scratch.File("out.reg")}, 4096), 2);
    EXPECT_TRUE(ReadWholeFile(scratch.File("out.reg")) == old);
    EXPECT_EQ(VantrelWithFileSizeLimit(scratch,
                                       {"page", scratch.File("page.html"), "-o", scratch.File("out.html"), "--module",
                                        BuiltModulePath("vantrel_adblock")},
                                       1024),
              2);
    EXPECT_TRUE(ReadWholeFile(scratch.File("out.html")) == old);
    // An empty name gives the scratch folder itself. Hidden names are listed too, so a leftover
    // with any name would raise the count.
    std::vector<std::string> files = FilesIn(scratch.File(""));
    EXPECT_EQ(files.size(), 5u);  // list, page, the two outputs and the config folder; no temporary file left
    // Without the limit both are written whole.
    EXPECT_EQ(Vantrel(scratch, {"import-easylist", scratch.File("list.txt"), "-o", scratch.File("out.reg")}).exitCode, 0);
    // The full output is indeed larger than the limit, which shows that the earlier failure came
    // from the limit and not from the list.
    EXPECT_GT(ReadWholeFile(scratch.File("out.reg")).size(), 4096u);
}

TEST(RulesCommands, AllowSwitchesASiteAndItsSubdomainsOffAndUnallowOnAgain) {
    Scratch scratch;
    InstalledFilter installed(kOldRules);
    // Two items can be removed here for different reasons: the link by its address, and the image,
    // which comes from another host, by its size of 468 by 60. The count tells which kind of
    // filtering is on.
    const std::string page = "<p><a href=\"http://old-ads.test/x\">ad</a><img src=\"http://img.other.test/team.jpg\" width=\"468\" height=\"60\"></p>";
    WriteWholeFile(scratch.File("page.html"), page);
    // The relative address makes this image the page's own, whatever address the page is given.
    WriteWholeFile(scratch.File("own.html"), "<p><img src=\"/team.jpg\" width=\"468\" height=\"60\"></p>");
    auto blockedItems = [&](const char* url, const char* file = "page.html") {
        ProcessResult r = Vantrel(scratch, {"page", scratch.File(file), "--url", url}, true);
        // Cuts the number out of "vantrel: N item(s)". The 9 is the length of "vantrel: "; the
        // second argument is a length, so the start of the number is taken off the position of "
        // item(s)".
        return r.err.substr(r.err.find("vantrel: ") + 9, r.err.find(" item(s)") - r.err.find("vantrel: ") - 9);
    };
    EXPECT_EQ(blockedItems("http://www.blog.test/"), "2");

    ProcessResult allow = Vantrel(scratch, {"allow", "Blog.TEST"});
    ASSERT_EQ(allow.exitCode, 0) << allow.err;
    EXPECT_TRUE(Contains(allow.out, "blog.test and its subdomains: filtering off")) << allow.out;
    EXPECT_EQ(blockedItems("http://www.blog.test/"), "0");
    // This host only begins with the name. A switch covers hosts that end in it, so both items are
    // still removed.
    EXPECT_EQ(blockedItems("http://blog.test.example/"), "2");
    // The switch belongs to the site being visited; a request to the ad host itself is still
    // blocked.
    EXPECT_EQ(Vantrel(scratch, {"request", "http://old-ads.test/b.gif"}, true).out, "blocked\n");
    // Once the ad host is switched off itself, requests to it and to its subdomains pass, although
    // the pattern is still in the rules.
    Vantrel(scratch, {"allow", "old-ads.test"});
    EXPECT_EQ(Vantrel(scratch, {"request", "http://img.old-ads.test/b.gif"}, true).out, "passed\n");

    // Scheme, port and path are dropped from the address, and the switch is stored for
    // photos.test.
    ProcessResult sizes = Vantrel(scratch, {"allow", "http://photos.test:8080/team/", "--sizes"});
    ASSERT_EQ(sizes.exitCode, 0) << sizes.err;
    EXPECT_EQ(Vantrel(scratch, {"allow", "--list"}).out,
              "site switches (" + scratch.File("sites.conf") + "):\n  blog.test  off (no filtering)\n"
              "  old-ads.test  off (no filtering)\n  photos.test  no-sizes (no removal by size)\n");
    EXPECT_EQ(blockedItems("http://photos.test/"), "1");  // the link still goes, the photo stays
    // The site is asked by a subdomain and reports the switch set for its parent. The defaults
    // still hold one pattern and one size, so a switch leaves the rules as they are.
    ProcessResult site = Vantrel(scratch, {"rules", "--site", "www.photos.test"}, true);
    EXPECT_TRUE(Contains(site.out, "host www.photos.test: per-site switch no-sizes\n")) << site.out;
    EXPECT_TRUE(Contains(site.out, "then the defaults: 1 patterns, 1 sizes\n")) << site.out;

    // The site's own photo of a banner size stays, unless the site is switched to sizes-all.
    EXPECT_EQ(blockedItems("http://www.shop.test/", "own.html"), "0");
    // With this switch the page's own image is judged by its size like any other, and the count
    // for the same page goes from 0 to 1.
    ProcessResult all = Vantrel(scratch, {"allow", "shop.test", "--sizes-all"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_TRUE(Contains(all.out, "shop.test and its subdomains: its own images of a banner size are removed too"));
    EXPECT_EQ(blockedItems("http://www.shop.test/", "own.html"), "1");
    // The two size options ask for opposite things, so giving both is a usage error.
    EXPECT_EQ(Vantrel(scratch, {"allow", "x.test", "--sizes", "--sizes-all"}).exitCode, 1);

    ProcessResult unallow = Vantrel(scratch, {"unallow", "blog.test"});
    ASSERT_EQ(unallow.exitCode, 0) << unallow.err;
    EXPECT_EQ(blockedItems("http://www.blog.test/"), "2");
    // The file is compared whole: blog.test is gone, the other three switches stay one to a line,
    // and the explaining lines at the top are there.
    EXPECT_EQ(ReadWholeFile(scratch.File("sites.conf")),
              "# vantrel per-site switches: SITE off (no filtering), SITE no-sizes (no removal by size) or\n"
              "# SITE sizes-all (the site's own images of a banner size are removed too)\n"
              "old-ads.test off\nphotos.test no-sizes\nshop.test sizes-all\n");
    EXPECT_TRUE(Contains(Vantrel(scratch, {"unallow", "never.test"}).out, "never.test had no switch"));

    struct Failure {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } failures[] = {
        {{"allow"}, 1, "expected one site name"},
        {{"allow", "bad site!"}, 1, "not a site name"},
        {{"unallow", "a.test", "--sizes"}, 1, "unknown option --sizes"},
        {{"rules", "--site", "///"}, 1, "--site wants a host name"},
    };
    for (const Failure& f : failures) {
        // Only the rules command is given the module; allow and unallow work on the switches file
        // alone.
        ProcessResult r = Vantrel(scratch, f.args, f.args[0] == "rules");
        EXPECT_EQ(r.exitCode, f.exitCode) << f.args[0] << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, f.message)) << r.err;
    }
    // A word that is no switch makes the file unreadable as a whole. The command fails with 2 and
    // names the file and line, so the user can find it.
    WriteWholeFile(scratch.File("sites.conf"), "example.test sometimes\n");
    ProcessResult broken = Vantrel(scratch, {"allow", "a.test"});
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_TRUE(Contains(broken.err, "sites.conf:1: expected")) << broken.err;
}

// A copy of the program in PREFIX/bin finds PREFIX/share/vantrel/registry.reg (else the earlier
// layout's PREFIX/registry.reg) without any variable; without either it says where it looked.
TEST(RulesCommands, TheInstalledCommandFindsItsInstallationWithoutVariables) {
    Scratch scratch;
    TestInstallation installation;
    TempDirectory prefix;
    ASSERT_EQ(::mkdir(prefix.File("bin").c_str(), 0755), 0);
    const std::string program = prefix.File("bin/vantrel");
    // The program works out the installation from the place it runs from, so the test needs a real
    // copy in the prefix's bin folder.
    ASSERT_TRUE(WriteWholeFile(program, ReadWholeFile(BuiltProgramPath("vantrel"))));
    ::chmod(program.c_str(), 0755);
    std::vector<std::string> env = scratch.Env();
    // An empty value counts as not set, as the expected message shows, so the search has to go on
    // to the folders.
    env.push_back("QUORVANE_REGISTRY=");
    const std::vector<std::string> args = {"request", "http://old-ads.test/b.gif", "--module",
                                           BuiltModulePath("vantrel_adblock")};
    // Nothing is installed under the prefix yet. The message must name each place in the order in
    // which it is tried.
    ProcessResult none = RunProcess(program, args, env);
    EXPECT_EQ(none.exitCode, 3) << none.err;
    EXPECT_TRUE(Contains(none.err, "looked for the registry in: $QUORVANE_REGISTRY (not set), " +
                                       prefix.File("share/vantrel/registry.reg") + ", " + prefix.File("registry.reg") +
                                       ", /etc/quorvane/registry.reg"))
        << none.err;
    // An install of the earlier layout, PREFIX/registry.reg, still works; the XDG place wins.
    ASSERT_TRUE(WriteWholeFile(prefix.File("registry.reg"),
                               std::string(kOldRules) + "\r\n" + installation.InstalledAppsSection()));
    ProcessResult found = RunProcess(program, args, env);
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out, "blocked\n");
    ASSERT_EQ(::mkdir(prefix.File("share").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(prefix.File("share/vantrel").c_str(), 0755), 0);
    // This file names the installation but holds no rules. Code 4 therefore shows that it was the
    // one read; with the earlier layout's file the same request gave "blocked" and 0.
    ASSERT_TRUE(WriteWholeFile(prefix.File("share/vantrel/registry.reg"),
                               std::string("Windows Registry Editor Version 5.00\r\n\r\n") + installation.InstalledAppsSection()));
    ProcessResult xdg = RunProcess(program, args, env);
    EXPECT_EQ(xdg.exitCode, 4) << xdg.err;  // the file found first has no rules
}

// A fake proxy: /bin/sh running as "vantrel proxy" (argv[0] "vantrel", script file "proxy"),
// which notes every SIGHUP it gets; it ends by itself after ten seconds at most.
class FakeProxy {
public:
    // The first argument of the process decides how its command line looks, so another name gives
    // a process that is alive but not a vantrel proxy. 200 sleeps of 0.05 seconds make the ten
    // seconds; they are short because the shell runs a trap only after the current command has
    // ended.
    explicit FakeProxy(const Scratch& scratch, const char* argv0 = "vantrel") : m_scratch(scratch) {
        WriteWholeFile(scratch.File("proxy"),
                       "trap 'echo hup >> hup.log' HUP\ni=0\nwhile [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n");
        m_pid = ::fork();
        if (m_pid == 0) {
            // From the scratch folder the script can be named just "proxy", which makes the
            // command line look like the real one, and hup.log is written there too.
            if (::chdir(scratch.File("").c_str()) != 0) ::_exit(126);
            ::execl("/bin/sh", argv0, "proxy", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The shell has set its trap once the process shows its own command line.
        for (int i = 0; i < 200 && !Contains(ReadWholeFile("/proc/" + std::to_string(m_pid) + "/cmdline"), "proxy"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The command line is visible as soon as the shell starts, a little before its first
        // script line runs. A SIGHUP in that gap would end the shell, so a further 100 ms are
        // allowed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~FakeProxy() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid_t Pid() const { return m_pid; }
    bool GotHangup() const {
        // The shell notes the signal some time after the command has returned, so the log is
        // polled for up to two seconds, 100 times 20 ms.
        for (int i = 0; i < 100; ++i) {
            if (Contains(ReadWholeFile(m_scratch.File("hup.log")), "hup")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // With WNOHANG the call returns 0 while the child still runs and its pid once it has ended, so
    // an ended child gives false.
    bool Alive() const { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    // Only a reference is kept, so the Scratch has to be declared before the proxy and outlive it.
    const Scratch& m_scratch;
    pid_t m_pid;
};

TEST(RulesCommands, InstallReloadsARunningProxyAndOnlyThat) {
    Scratch scratch;
    InstalledFilter installed(kOldRules);
    WriteWholeFile(scratch.File("list.txt"), kOldRules);  // a rule set, which installs again and again
    ASSERT_EQ(::mkdir(scratch.File("vantrel").c_str(), 0700), 0);
    const std::string pidFile = scratch.File("vantrel/proxy.pid");
    {
        // The pid file names a living process that is not a proxy, as happens when an old number
        // is used again. It must be neither signalled nor ended, and the install still succeeds.
        FakeProxy stranger(scratch, "sleeper");
        WriteWholeFile(pidFile, std::to_string(stranger.Pid()) + "\n");
        ProcessResult r = Vantrel(scratch, {"rules", "install", scratch.File("list.txt")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, "no running proxy (process " + std::to_string(stranger.Pid()) +
                                        " is not this user's vantrel proxy)"))
            << r.out;
        EXPECT_TRUE(stranger.Alive());
        // Every fake proxy of one Scratch writes to the same log, so this has to be checked before
        // the real reload puts a line there.
        EXPECT_FALSE(Contains(ReadWholeFile(scratch.File("hup.log")), "hup"));
    }
    // A pid file without a number is reported in the output.
    WriteWholeFile(pidFile, "not a number\n");
    EXPECT_TRUE(Contains(Vantrel(scratch, {"rules", "install", scratch.File("list.txt")}).out, "holds no process id"));
    FakeProxy proxy(scratch);
    // The same pid file now names a process with the right command line, so the install both
    // reports the reload and sends the signal that the script notes.
    WriteWholeFile(pidFile, std::to_string(proxy.Pid()) + "\n");
    ProcessResult r = Vantrel(scratch, {"rules", "install", scratch.File("list.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "reloaded the running proxy (pid " + std::to_string(proxy.Pid()) + ")")) << r.out;
    EXPECT_TRUE(proxy.GotHangup());

    // Two proxies of one user, each with the pid file of its listen address: both reload.
    FakeProxy second(scratch);
    // The second file carries the listen address in its name. The output lists this process first,
    // which agrees with the order of the file names, as "-" sorts before ".".
    WriteWholeFile(scratch.File("vantrel/proxy-127.0.0.1-8119.pid"), std::to_string(second.Pid()) + "\n");
    r = Vantrel(scratch, {"rules", "install", scratch.File("list.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "reloaded the running proxies (pids " + std::to_string(second.Pid()) + ", " +
                                    std::to_string(proxy.Pid()) + ")"))
        << r.out;
}

}  // namespace
