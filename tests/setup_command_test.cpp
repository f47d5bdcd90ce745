// `vantrel setup` beyond what the front-door test sees: which Firefox profiles it writes into, and
// the desktop's steps (systemd user service, GNOME's proxy settings) against stand-in systemctl and
// gsettings programs that record what they are asked, so that --undo can be checked to restore
// exactly what was there before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "firefox_profiles.h"
#include "test_support.h"

namespace vantrel {
namespace testing {
namespace {

// Tests the setup command from two sides: ReadFirefoxProfiles is called directly on a hand-written
// profiles.ini, and the built program is run as a child process against a made-up desktop.
// FakeDesktop carries the state from one run to the next in its temporary directory: the home
// folder, the settings file and the log of calls. The second test depends on that, as its runs of
// setup and undo build on each other in order. Results are read back from those files and from the
// program's output, where Contains looks for the telling fragment.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SetupCommand, FirefoxProfilesOutsideTheProfileFolderAreRefused) {
    TempDirectory home;
    const std::string root = home.File("firefox");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // Two real profile folders; b.work is listed by its absolute path, which is accepted because
    // it lies inside the root.
    for (const char* dir : {"a.default", "b.work"}) ASSERT_EQ(::mkdir((root + "/" + dir).c_str(), 0700), 0);
    // This folder exists, so entries that lead to it are refused for where it is and not for being
    // absent.
    ASSERT_EQ(::mkdir(home.File("elsewhere").c_str(), 0700), 0);
    // By its name link.out sits inside the root; only following the link shows that it ends
    // outside.
    ASSERT_EQ(::symlink(home.File("elsewhere").c_str(), (root + "/link.out").c_str()), 0);
    // One section for each case: a plain relative path, an absolute one with CRLF line ends, a
    // climb through "..", an absolute path outside, a link that leads out, an absolute path marked
    // as relative, a folder that is missing, and a repeat of the first. The Install section's
    // Default is not a profile entry and must give neither a folder nor a refusal.
    ASSERT_TRUE(WriteWholeFile(root + "/profiles.ini",
                               "[General]\nStartWithLastProfile=1\n\n"
                               "[Profile0]\nName=default\nIsRelative=1\nPath=a.default\n\n"
                               "[Profile1]\r\nIsRelative=0\r\nPath=" + root + "/b.work\r\n\n"
                               "[Profile2]\nIsRelative=1\nPath=../elsewhere\n\n"
                               "[Profile3]\nIsRelative=0\nPath=" + home.File("elsewhere") + "\n\n"
                               "[Profile4]\nIsRelative=1\nPath=link.out\n\n"
                               "[Profile5]\nIsRelative=1\nPath=/etc\n\n"
                               "[Profile6]\nIsRelative=1\nPath=missing.default\n\n"
                               "[Profile7]\nIsRelative=1\nPath=a.default\n\n"
                               "[Install4F96D1932A9F858E]\nDefault=../elsewhere\n"));
    app::FirefoxProfiles found = app::ReadFirefoxProfiles(root);
    char real[4096];
    // The folders come back with links resolved, so the expected paths are built from the resolved
    // root; otherwise the test would fail where the temporary directory is itself reached through
    // a link.
    ASSERT_NE(::realpath(root.c_str(), real), nullptr);
    const std::string r = real;
    // Profile7 repeats a.default, which is still listed once.
    EXPECT_EQ(found.dirs, (std::vector<std::string>{r + "/a.default", r + "/b.work"}));
    // Profile2 to Profile6, in the file's order, which the indexes below rely on.
    ASSERT_EQ(found.refused.size(), 5u);
    EXPECT_TRUE(Contains(found.refused[0], "Path=../elsewhere (leaves the profile folder)")) << found.refused[0];
    EXPECT_TRUE(Contains(found.refused[1], "outside")) << found.refused[1];
    EXPECT_TRUE(Contains(found.refused[2], "Path=link.out (outside")) << found.refused[2];
    EXPECT_TRUE(Contains(found.refused[3], "Path=/etc (leaves the profile folder)")) << found.refused[3];
    EXPECT_TRUE(Contains(found.refused[4], "Path=missing.default (no such folder)")) << found.refused[4];
    // A profile folder that does not exist gives an empty result.
    EXPECT_TRUE(app::ReadFirefoxProfiles(home.File("none")).dirs.empty());
}

// Stand-ins on PATH: gsettings keeps its values in a file, systemctl notes its arguments; certutil
// is the real one.
class FakeDesktop {
public:
    FakeDesktop() {
        const std::string bin = m_dir.File("bin");
        ::mkdir(bin.c_str(), 0700);
        ::mkdir(Home().c_str(), 0700);
        ::mkdir(m_dir.File("run").c_str(), 0700);
        // The starting values are a manual mode and an older address, so an undo that merely reset
        // the settings to a default would be noticed.
        WriteWholeFile(m_dir.File("gsettings.txt"), "org.gnome.system.proxy mode='manual'\n"
                                                    "org.gnome.system.proxy autoconfig-url='http://old.example/p.pac'\n");
        // get prints the stored value with its quotes, or a pair of quotes when the key is absent.
        // set adds quotes where they are missing, removes the key's old line and appends the new
        // one, so the file's line order shows which key was set last.
        WriteWholeFile(bin + "/gsettings",
                       "#!/bin/sh\nstore=\"$FAKE_DIR/gsettings.txt\"\n"
                       "echo \"gsettings $*\" >> \"$FAKE_DIR/calls.log\"\n"
                       "case $1 in\n"
                       "get) v=$(grep \"^$2 $3=\" \"$store\" | cut -d= -f2-); echo \"${v:-''}\" ;;\n"
                       "set) v=$4; case $v in \"'\"*) ;; *) v=\"'$v'\" ;; esac\n"
                       "     grep -v \"^$2 $3=\" \"$store\" > \"$store.new\"; echo \"$2 $3=$v\" >> \"$store.new\";"
                       " mv \"$store.new\" \"$store\" ;;\n"
                       "*) exit 1 ;;\nesac\n");
        WriteWholeFile(bin + "/systemctl", "#!/bin/sh\necho \"systemctl $*\" >> \"$FAKE_DIR/calls.log\"\nexit 0\n");
        ::chmod((bin + "/gsettings").c_str(), 0755);
        ::chmod((bin + "/systemctl").c_str(), 0755);
    }
    std::string Home() const { return m_dir.File("home"); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    ProcessResult Setup(const std::vector<std::string>& args) const {
        return RunProcess(BuiltProgramPath("vantrel"), args,
                          {"HOME=" + Home(), "PATH=" + m_dir.File("bin") + ":/usr/bin:/bin", "FAKE_DIR=" + m_dir.path(),
                           "XDG_CURRENT_DESKTOP=ubuntu:GNOME", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_dir.File("bus"),
                           "XDG_RUNTIME_DIR=" + m_dir.File("run"), "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                           "QUORVANE_REGISTRY=" + m_dir.File("registry.reg")});
    }

private:
    TempDirectory m_dir;
};

TEST(SetupCommand, TheServiceAndGnomesProxyAreSetOnceAndRestoredExactly) {
    if (access("/usr/bin/certutil", X_OK) != 0) GTEST_SKIP() << "certutil is not installed (libnss3-tools)";
    FakeDesktop desktop;
    // Kept for the size comparison after the undo.
    const std::string before = ReadWholeFile(desktop.File("gsettings.txt"));
    ProcessResult first = desktop.Setup({"setup"});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    const std::string unit = desktop.Home() + "/.config/systemd/user/vantrel-proxy.service";
    const std::string unitText = ReadWholeFile(unit);
    EXPECT_TRUE(Contains(unitText, "proxy --listen 127.0.0.1:8118 --inspect-tls")) << unitText;
    // A user service does not inherit the environment of the shell that ran setup, so the
    // registry's place has to be written into the unit.
    EXPECT_TRUE(Contains(unitText, "Environment=\"QUORVANE_REGISTRY=" + desktop.File("registry.reg") + "\"")) << unitText;
    const std::string calls = ReadWholeFile(desktop.File("calls.log"));
    EXPECT_TRUE(Contains(calls, "systemctl --user enable --now vantrel-proxy.service")) << calls;
    // The order matters as well: mode comes last because it was set last, so automatic mode is not
    // switched on while the old address is still in place.
    EXPECT_EQ(ReadWholeFile(desktop.File("gsettings.txt")),
              "org.gnome.system.proxy autoconfig-url='http://127.0.0.1:8118/proxy.pac'\n"
              "org.gnome.system.proxy mode='auto'\n");

    // Again: nothing is written, and the record still holds the values from before the first run.
    const std::string state = ReadWholeFile(desktop.Home() + "/.config/vantrel/setup.state");
    // Were the state file rewritten now, it would record the proxy's own address as the earlier
    // value, and the undo would restore that instead of old.example.
    ProcessResult again = desktop.Setup({"setup"});
    ASSERT_EQ(again.exitCode, 0) << again.out;
    EXPECT_TRUE(Contains(again.out, "GNOME uses the proxy already")) << again.out;
    EXPECT_FALSE(Contains(again.out, "wrote ")) << again.out;
    EXPECT_EQ(ReadWholeFile(desktop.Home() + "/.config/vantrel/setup.state"), state);

    ProcessResult undo = desktop.Setup({"setup", "--undo"});
    ASSERT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_TRUE(Contains(ReadWholeFile(desktop.File("calls.log")), "systemctl --user disable --now vantrel-proxy.service"));
    EXPECT_FALSE(FileExists(unit));
    std::string restored = ReadWholeFile(desktop.File("gsettings.txt"));
    EXPECT_TRUE(Contains(restored, "mode='manual'\n")) << restored;
    EXPECT_TRUE(Contains(restored, "autoconfig-url='http://old.example/p.pac'\n")) << restored;
    EXPECT_EQ(restored.size(), before.size());
    // With the record gone, a later setup starts afresh.
    EXPECT_FALSE(FileExists(desktop.Home() + "/.config/vantrel/setup.state"));

    // A unit file of the user's own is neither replaced nor removed.
    ASSERT_TRUE(WriteWholeFile(unit, "[Service]\nExecStart=/usr/bin/true\n"));
    // Setup and undo still report success when they leave the foreign unit alone.
    ASSERT_EQ(desktop.Setup({"setup"}).exitCode, 0);
    EXPECT_EQ(ReadWholeFile(unit), "[Service]\nExecStart=/usr/bin/true\n");
    ASSERT_EQ(desktop.Setup({"setup", "--undo"}).exitCode, 0);
    EXPECT_EQ(ReadWholeFile(unit), "[Service]\nExecStart=/usr/bin/true\n");
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
