// The vantrel command as a user runs it: its subcommands against a real installation, and a clear
// message with a distinct exit code for each way it can fail.
#include <gtest/gtest.h>

#include "host_e2e_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The allow entry sorts before the block entry too, so the first match is the same whichever
// order the registry enumerates values in.
const char* const kRules =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Patterns]\r\n"
    "\"/house/\"=dword:00000000\r\n"
    "\"adserver.test\"=dword:00000001\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Sizes]\r\n"
    "\"468X60\"=dword:00000001\r\n\r\n";

// Runs the built program with a module named explicitly, so the test does not depend on which
// module the command would find by itself. The option is appended to a by-value copy, leaving the
// caller's list alone. Pass withModule as false when the arguments already carry --module or when
// the command has to answer without one.
ProcessResult Vantrel(std::vector<std::string> args, bool withModule = true) {
    // The size test comes before args[0] is read, because one case runs the command with no
    // arguments at all. import-easylist is run without the option.
    if (withModule && args.size() > 0 && args[0] != "import-easylist") {
        args.push_back("--module");
        args.push_back(BuiltModulePath("vantrel_adblock"));
    }
    return RunProcess(BuiltProgramPath("vantrel"), args);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every command the usage lists, nested ones too ("rules install", "ca init"), answers --help with
// its usage, and 'vantrel help COMMAND' the same; no help speaks the module's internal numbers.
TEST(VantrelCommand, EveryCommandTheUsageListsHasHelpInTheUsersWords) {
    ProcessResult all = Vantrel({"--help"}, false);
    ASSERT_EQ(all.exitCode, 0);
    std::vector<std::vector<std::string>> commands;
    // The command list is taken from the usage text itself, so a newly listed command is tested
    // without changing this test.
    size_t at = all.out.find("Commands:\n");
    ASSERT_NE(at, std::string::npos) << all.out;
    // "Commands:\n" is 10 characters long, so at + 10 is the start of the first entry. The list
    // ends at the first line not indented by two spaces. The header has no step of its own: the
    // body moves line forward before its continue, or a skipped entry would loop forever.
    for (size_t line = at + 10; line < all.out.size() && all.out.compare(line, 2, "  ") == 0;) {
        size_t end = all.out.find('\n', line);
        std::string words = all.out.substr(line + 2, end - line - 2);
        line = end + 1;
        if (words[0] == '-') continue;  // --version
        std::string first = words.substr(0, words.find(' '));
        // The second word counts only if a single space separates it from the first. For "rules
        // install|remove FILE" it becomes "install|remove"; where two spaces set off a
        // description, the rest starts with a space and the next cut leaves it empty.
        std::string second = words.size() > first.size() + 1 ? words.substr(first.size() + 1) : std::string();
        second = second.substr(0, second.find(' '));
        commands.push_back({first});
        // Subcommands: lower-case words (FILE and [URL] are arguments).
        for (size_t p = 0; !second.empty() && p <= second.size();) {
            // Splits the alternatives at each bar. For "install|remove" (14 characters) the first
            // bar is at 7, giving "install" and p = 8; no further bar is found, so bar = 14,
            // giving "remove" and p = 15, which ends the loop.
            size_t bar = second.find('|', p);
            if (bar == std::string::npos) bar = second.size();
            std::string sub = second.substr(p, bar - p);
            if (!sub.empty() && sub[0] >= 'a' && sub[0] <= 'z') commands.push_back({first, sub});
            p = bar + 1;
        }
    }
    // Checks the usage against a fixed list as well, since a command missing from the usage would
    // otherwise just go untested by the loop below.
    for (const char* expected : {"page", "request", "scan", "rules", "stats", "import-easylist", "allow", "unallow"})
        EXPECT_TRUE(Contains(all.out, std::string("  ") + expected)) << expected;
#if !defined(_WIN32)
    for (const char* expected : {"setup", "proxy", "ca"}) EXPECT_TRUE(Contains(all.out, std::string("  ") + expected));
#endif
    for (const std::vector<std::string>& command : commands) {
        std::string name = command[0] + (command.size() > 1 ? " " + command[1] : std::string());
        std::vector<std::string> args = command;
        args.push_back("--help");
        // Run without a module, so help has to work where none is available.
        ProcessResult one = Vantrel(args, false);
        EXPECT_EQ(one.exitCode, 0) << name << ": " << one.err;
        // rfind with position 0 tries only the start of the text, so this is a "starts with" test:
        // 0 on a match, npos otherwise.
        EXPECT_EQ(one.out.rfind("usage: vantrel " + command[0], 0), 0u) << name << ": " << one.out;
        if (command.size() > 1) {
            // Only the text before the first blank line is searched, so the subcommand has to
            // appear in the usage paragraph and not merely further down. Without a blank line,
            // find gives npos and the whole output is searched.
            EXPECT_TRUE(Contains(one.out.substr(0, one.out.find("\n\n")), command[1])) << one.out;
        }
        for (const char* jargon : {"option 12", "feature 3", "features 1", "features 2", "HKEY_"})
            EXPECT_FALSE(Contains(one.out, jargon)) << name << " speaks of " << jargon;
        std::vector<std::string> viaHelp = {"help"};
        viaHelp.insert(viaHelp.end(), command.begin(), command.end());
        EXPECT_EQ(Vantrel(viaHelp, false).out, one.out) << name;
    }
    // Guards the parsing above: if it found few or no entries, the loop over the commands would
    // pass without checking much.
    EXPECT_GE(commands.size(), 10u);
}

TEST(VantrelCommand, FailsClearlyWithDistinctExitCodes) {
    // With rules installed, a failure below comes from the arguments or files of its case, not
    // from an absent installation or an empty rule set.
    InstalledFilter installed(kRules);
    TempDirectory dir;
    std::string missing = dir.File("missing.html");
    struct Case {
        // One command line and its expected failure. The message needs to be only a part of
        // stderr, so text around it may change.
        std::vector<std::string> args;
        bool withModule;
        int exitCode;
        std::string message;
    };
    // The codes group the failures by cause: 1 for a wrong command line, 2 for an input file that
    // cannot be read, 3 for a module that is absent or cannot be loaded.
    std::vector<Case> cases = {
        {{}, false, 1, "usage: vantrel COMMAND"},
        {{"frobnicate"}, false, 1, "no such command: frobnicate"},
        {{"request", "http://a.test/", "--colour"}, true, 1, "unknown option --colour"},
        {{"request", "ftp://adserver.test/x.gif"}, true, 1, "not an http or https URL"},
        {{"request", "http:///x.gif"}, true, 1, "not an http or https URL"},
        {{"request"}, true, 1, "expected one URL"},
        {{"scan", "-", "--type", "one"}, true, 1, "--type wants a number"},
        {{"page", missing}, true, 2, "cannot read " + missing + ": No such file or directory"},
        {{"scan", missing}, true, 2, "cannot read " + missing + ": No such file or directory"},
        {{"import-easylist", missing}, false, 2, "cannot read " + missing + ": No such file or directory"},
        {{"request", "http://a.test/x.gif", "--module", dir.File("nothing.so")}, false, 3,
         "the filter module is not installed"},
        // The loader's reason follows the file's name (dlerror's "invalid ELF header", Windows'
        // "not a valid Win32 application").
        {{"request", "http://a.test/x.gif", "--module", dir.File("garbage.so")}, false, 3,
         "cannot load the module " + dir.File("garbage.so") + ": "},
    };
#ifndef _WIN32
    // The proxy runs on Linux only.
    cases.push_back({{"proxy", "--min-head-rate", "0"}, true, 1, "--min-head-rate wants a number from 1 to 1048576, not '0'"});
    // The value starts with a dash, yet the expected message is about the value: -1 has to be
    // taken as the option's argument, not as another option.
    cases.push_back({{"proxy", "--busy-header-timeout", "-1"}, true, 1, "--busy-header-timeout wants seconds"});
#endif
    // The table holds only paths, so the file can be written after it but must exist before the
    // loop. nothing.so is never written, which keeps "not installed" apart from "present but not
    // loadable".
    ASSERT_TRUE(WriteWholeFile(dir.File("garbage.so"), "not a module\n"));
    for (const Case& c : cases) {
        ProcessResult r = Vantrel(c.args, c.withModule);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exitCode, c.exitCode) << shown << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << shown << ": " << r.err;
    }
}

TEST(VantrelCommand, SaysSoWhenNothingIsInstalledOrNoRuleIs) {
    // Ends in the middle of a key path with its bracket still open; each case adds the rest of the
    // path and the closing bracket.
    const std::string sites = "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites";
    // A size counts as a rule only with a non-zero value; a site key without values holds none.
    const struct {
        std::string sections;
        int exitCode;
    } cases[] = {
        {"", 4},
        {sites + "\\(Defaults)\\Ads\\Patterns]\r\n\r\n" + sites + "\\(Defaults)\\Ads\\Sizes]\r\n\"468X60\"=dword:00000000\r\n", 4},
        {sites + "\\a.test\\Ads\\Sizes]\r\n\"1X1\"=dword:00000000\r\n\"468X60\"=dword:00000001\r\n", 0},
    };
    // Each case gets its own installation, built and destroyed within one turn. In the last case
    // 1X1 is zero and does not count but 468X60 does, so the set is not empty, even though the
    // rule belongs to a.test and the request goes to adserver.test.
    for (const auto& c : cases) {
        InstalledFilter installed(RegistryHeader() + c.sections);
        ProcessResult r = Vantrel({"request", "http://adserver.test/b.gif"});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.sections << r.err;
        // Compares two truth values, so the message must appear with exit code 4 and must be
        // absent otherwise.
        EXPECT_EQ(Contains(r.err, "rule set is empty"), c.exitCode == 4) << c.sections << r.err;
    }
    TestRegistry bare(RegistryHeader());  // no installation directory at all
    // The module is given by --module and can be found, so code 3 here stands for the missing
    // installation alone.
    ProcessResult none = Vantrel({"rules"});
    EXPECT_EQ(none.exitCode, 3) << none.err;
    EXPECT_TRUE(Contains(none.err, "no installation")) << none.err;
}

TEST(VantrelCommand, RequestShowsTheDecisionAndSavesTheAnswer) {
    InstalledFilter installed(kRules);
    TempDirectory dir;
    ProcessResult blocked = Vantrel({"request", "http://AdServer.test:8080/banners/b.GIF?x=1", "-o", dir.File("r")});
    ASSERT_EQ(blocked.exitCode, 0) << blocked.err;
    // Only the verdict goes to stdout; the explanation goes to stderr, so a script can compare the
    // output directly.
    EXPECT_EQ(blocked.out, "blocked\n");
    // The host is shown in lower case and without its port 8080, while the path and query keep
    // their spelling, as in b.GIF?x=1.
    EXPECT_TRUE(Contains(blocked.err, "blocked [12] request adserver.test/banners/b.GIF?x=1  rule \"adserver.test\""))
        << blocked.err;
    std::string answer = ReadWholeFile(dir.File("r"));
    // The saved answer is the whole response: 222 bytes before the image and 881 bytes of GIF,
    // 1103 in all. The size has to be asserted first, because compare at offset 222 throws if the
    // string is shorter.
    ASSERT_EQ(answer.size(), 222u + 881u);
    EXPECT_EQ(answer.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0);
    EXPECT_EQ(answer.compare(222, 6, "GIF89a"), 0);

    // The first four requests go to the blocked host and each passes for its own reason: the
    // /house/ allow entry matches first, the path is an .html page, the method is post, or
    // blocking is switched off. The last one matches no pattern.
    struct Pass {
        std::vector<std::string> args;
    } passes[] = {
        {{"request", "http://adserver.test/house/b.gif"}},
        {{"request", "http://adserver.test/frame.html"}},
        {{"request", "http://adserver.test/b.gif", "--method", "post"}},
        {{"request", "http://adserver.test/b.gif", "--no-blocking"}},
        {{"request", "https://news.test/photo.jpg"}},
    };
    for (const Pass& p : passes) {
        ProcessResult r = Vantrel(p.args);
        // A passed request exits with 0 just as a blocked one does, so callers must read the
        // verdict from stdout.
        EXPECT_EQ(r.exitCode, 0) << p.args[1] << r.err;
        EXPECT_EQ(r.out, "passed\n") << p.args[1];
    }
}

TEST(VantrelCommand, ScanRulesAndStatsAnswerFromTheModule) {
    InstalledFilter installed(kRules);
    TempDirectory dir;
    WriteWholeFile(dir.File("ad.js"), "var u = 'http://adserver.test/show.js';");
    // Contains no URL, so only the size rule can match. The width is a bare number and the height
    // a quoted one, and both must be read to form 468X60.
    WriteWholeFile(dir.File("size.js"), "x.width = 468; x.height = \"60\";");
    WriteWholeFile(dir.File("clean.js"), "var u = 'http://news.test/app.js';");
    EXPECT_EQ(Vantrel({"scan", dir.File("ad.js")}).out, "ad found [103] \"adserver.test\"\n");
    EXPECT_EQ(Vantrel({"scan", dir.File("size.js"), "--type", "2"}).out, "ad found [202] width=468 height=60\n");
    EXPECT_EQ(Vantrel({"scan", dir.File("clean.js")}).out, "no ad found\n");

    ProcessResult rules = Vantrel({"rules", "--all"});
    ASSERT_EQ(rules.exitCode, 0) << rules.err;
    EXPECT_TRUE(Contains(rules.out, "site (Defaults): 2 patterns (1 block, 1 allow), 1 sizes\n"
                                    "  allow /house/\n"
                                    "  block adserver.test\n"
                                    "  size  468X60\n"))
        << rules.out;
    // The two leading spaces matter: the site line has "1 block" with a single space, so only a
    // listed rule would match.
    EXPECT_FALSE(Contains(Vantrel({"rules", "--summary"}).out, "  block"));

    // The requests of one call share a process and its counter: two go to adserver.test and one to
    // news.test, which gives 2.
    ProcessResult stats = Vantrel({"stats", "--request", "http://adserver.test/a.gif", "--request",
                                   "http://adserver.test/b.jpg", "--request", "http://news.test/c.gif"});
    ASSERT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_EQ(stats.out, "blocked items: 2\nlive objects: 1\n");
    EXPECT_EQ(Vantrel({"stats", "--request", "http://adserver.test/a.gif", "--reset"}).out,
              "blocked items: 0\nlive objects: 1\n");
    // The page records its links' images in the module's cache; the link query reads them back.
    WriteWholeFile(dir.File("links.html"), "<a href=\"/story.html\"><img src=\"thumb.jpg\"></a>"
                                           "<a href=\"http://adserver.test/x\"><img src=\"ad.jpg\"></a>");
    ProcessResult links = Vantrel({"stats", "--page", dir.File("links.html"), "--url", "http://news.test/index.html",
                                   "--link", "http://news.test/story.html", "--link", "http://news.test/other.html"});
    ASSERT_EQ(links.exitCode, 0) << links.err;
    EXPECT_EQ(links.out,
              "blocked items: 1\nlive objects: 1\n"
              "link http://news.test/story.html: page news.test, image thumb.jpg\n"
              "link http://news.test/other.html: not recorded\n");
}

TEST(VantrelCommand, ImportedListInstallsAndLoads) {
    TempDirectory dir;
    WriteWholeFile(dir.File("list.txt"),
                   "[Adblock Plus 2.0]\n! Title: tiny\n||adserver.test^\n@@||adserver.test/house/\n"
                   "example.com##.ad\n/banner*/\n||x.test^$third-party\n");
    ProcessResult imported = Vantrel({"import-easylist", dir.File("list.txt"), "-o", dir.File("rules.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_TRUE(Contains(imported.err, "imported 6 patterns (4 block, 2 allow) in 1 sites from 3 rules; dropped 2"))
        << imported.err;

    // The written file is installed unchanged, so the importer's output format is tested against
    // what the module really loads.
    InstalledFilter installed(ReadWholeFile(dir.File("rules.reg")));
    ProcessResult rules = Vantrel({"rules", "--all"});
#if defined(_WIN32)
    // Wine's registry lists values sorted, not in the order written.
    for (const char* line : {"  allow ://adserver.test/house/\n", "  allow .adserver.test/house/\n",
                             "  block ://adserver.test/\n", "  block .adserver.test/\n"})
        EXPECT_TRUE(Contains(rules.out, line)) << rules.out;
#else
    // Checks the order too: the first match decides, so the allow patterns must precede the block
    // patterns for the same host.
    EXPECT_TRUE(Contains(rules.out, "  allow ://adserver.test/house/\n  allow .adserver.test/house/\n"
                                    "  block ://adserver.test/\n  block .adserver.test/\n"))
        << rules.out;
#endif
    // b.gif lies outside /house/, so neither allow pattern applies and "://adserver.test/" blocks
    // it.
    EXPECT_EQ(Vantrel({"request", "http://adserver.test/b.gif"}).out, "blocked\n");

    ProcessResult explained = Vantrel({"import-easylist", dir.File("list.txt"), "--explain"});
    EXPECT_TRUE(Contains(explained.err, "line 5: element hiding or snippet rule: example.com##.ad\n"
                                        "line 6: regular expression: /banner*/\n"))
        << explained.err;
    WriteWholeFile(dir.File("page.html"), "<!DOCTYPE html>\n<html><body><p>Hello</p></body></html>\n");
    // Markup is refused as a whole with a code of its own, 6, and the output file must not even be
    // created.
    ProcessResult page = Vantrel({"import-easylist", dir.File("page.html"), "-o", dir.File("page.reg")});
    EXPECT_EQ(page.exitCode, 6);
    EXPECT_TRUE(Contains(page.err, "is not a filter list: it is HTML or XML markup, not a filter list; nothing written"))
        << page.err;
    EXPECT_FALSE(FileExists(dir.File("page.reg")));

    WriteWholeFile(dir.File("cosmetic.txt"), "example.com##.ad\n");
    // A proper list with no usable rule ends with 4, the code also used for an empty rule set. No
    // -o is given, so stdout is checked to be empty.
    ProcessResult none = Vantrel({"import-easylist", dir.File("cosmetic.txt")});
    EXPECT_EQ(none.exitCode, 4);
    EXPECT_TRUE(none.out.empty());
}

// Without --module the command takes the module from the installation directory, and only after
// the installation's trust verifier accepted it, as the module does for its own family.
TEST(VantrelCommand, TakesTheInstalledModuleOnlyWhenItsVerifierTrustsIt) {
    std::string builtModule = BuiltModulePath("vantrel_adblock");
    // Keeps what follows the last slash or backslash. Without a separator find_last_of gives npos,
    // and npos + 1 wraps to 0, which keeps the whole name.
    std::string moduleName = builtModule.substr(builtModule.find_last_of("/\\") + 1);
    TestInstallation installation;
    installation.Copy(moduleName, moduleName);
    // kRules already starts with the registry file header, so the installation's section is simply
    // appended.
    TestRegistry registry(std::string(kRules) + "\r\n" + installation.InstalledAppsSection());
    // A copy of the program with no module beside it.
    TempDirectory programDir;
    std::string programName = BuiltProgramPath("vantrel");
    programName = programName.substr(programName.find_last_of("/\\") + 1);
    std::string program = programDir.File(programName);
    ASSERT_TRUE(WriteWholeFile(program, ReadWholeFile(BuiltProgramPath("vantrel"))));
#if !defined(_WIN32)
    // Copying the contents does not carry over the execute permission, and without it the copy
    // could not be started.
    chmod(program.c_str(), 0755);
#endif
    // Calls RunProcess directly, because Vantrel() would start the built program and add --module.
    // The module is already in the installation but no manifest has been written yet, so the
    // refusal comes from the verifier and not from a missing file.
    ProcessResult untrusted = RunProcess(program, {"request", "http://adserver.test/b.gif"}, {"VANTREL_MODULE="});
    EXPECT_EQ(untrusted.exitCode, 3) << untrusted.err;
    EXPECT_TRUE(Contains(untrusted.err, "the trust verifier refused")) << untrusted.err;

    // The only change between the two runs, which have the same arguments and environment; the
    // different result is therefore due to the manifest naming the module.
    installation.WriteManifest({"kvSet.dll", "kvVrTrst.dll", moduleName});
    ProcessResult trusted = RunProcess(program, {"request", "http://adserver.test/b.gif"}, {"VANTREL_MODULE="});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_EQ(trusted.out, "blocked\n");
}

#if !defined(_WIN32)
// Every file the command cannot open or read says why, in errno's words; a switches file that is
// there but cannot be read is never taken for an empty one (a rewrite from it would lose them all).
TEST(VantrelCommand, FileErrorsSayWhy) {
    TempDirectory dir;
    // The file serves as a directory in some paths, giving "Not a directory", and the folder is
    // read as a file in others, giving "Is a directory". The directory "none" is never created.
    const std::string file = dir.File("plain.txt"), folder = dir.File("folder");
    ASSERT_TRUE(WriteWholeFile(file, "x"));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string module = BuiltModulePath("vantrel_adblock");
    struct Case {
        std::vector<std::string> args;
        // Extra NAME=value entries for the child process; they point the command at the sites file
        // or registry that is to fail.
        std::vector<std::string> env;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"proxy", "--log", dir.File("none/proxy.log"), "--module", module}, {}, 2,
         "cannot open the log file " + dir.File("none/proxy.log") + ": No such file or directory"},
        {{"proxy", "--log", file + "/proxy.log", "--module", module}, {}, 2,
         "cannot open the log file " + file + "/proxy.log: Not a directory"},
        {{"allow", "a.test"}, {"VANTREL_SITES=" + folder}, 2, "cannot read " + folder + ": Is a directory"},
        {{"allow", "a.test"}, {"VANTREL_SITES=" + file + "/sites.conf"}, 2,
         "cannot open " + file + "/sites.conf.lock: Not a directory"},
        {{"rules", "install", file}, {"QUORVANE_REGISTRY=" + folder}, 3, "cannot read " + folder + ": Is a directory"},
        {{"page", folder}, {}, 2, "cannot read " + folder + ": Is a directory"},
    };
    // In the second sites case the message names sites.conf.lock, so the lock is what fails to
    // open there. An unreadable registry ends with 3, like a missing installation, and not with
    // the 2 of other files.
    for (const Case& c : cases) {
        ProcessResult r = RunProcess(BuiltProgramPath("vantrel"), c.args, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.args[0] << ": " << r.err;
    }
}
#endif

}  // namespace
