// The Linux install step as the main job runs it: scripts/install-linux.sh lays out a local prefix
// and writes a registry file from which a reload reads the default rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "diag/debug_log.h"
#include "installation_fixture.h"
#include "rules/rule_store.h"
#include "test_support.h"

namespace vantrel {
namespace {

using testing::TempDirectory;
using testing::TestRegistry;

testing::ProcessResult Install(const std::string& prefix, const std::string& registry) {
    return testing::RunProcess("/bin/sh", {VANTREL_SOURCE_DIR "/scripts/install-linux.sh", VANTREL_BUILD_DIR, prefix},
                               {"QUORVANE_REGISTRY=" + registry});
}

TEST(InstallStepTest, LaysOutAnInstallationTheReloadReadsTheDefaultRulesFrom) {
    TempDirectory prefix;
    const std::string registry = prefix.File("registry.reg");
    testing::ProcessResult run = Install(prefix.path(), registry);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_THAT(run.out, ::testing::HasSubstr("QUORVANE_REGISTRY=" + registry));

    const std::string app = testing::JoinPath(prefix.path(), "lib/vantrel");
    std::string manifest = testing::ReadWholeFile(testing::JoinPath(app, "trusted-modules.sha256"));
    for (const char* name : {"kvSet.dll", "kvVrTrst.dll", "libvantrel_adblock.so"}) {
        const std::string file = testing::JoinPath(app, name);
        ASSERT_TRUE(testing::FileExists(file)) << name;
        EXPECT_THAT(manifest, ::testing::HasSubstr(testing::Sha256OfFile(file) + "  " + name + "\n"));
    }

    // The XDG layout, binaries stripped of their debug information.
    EXPECT_FALSE(testing::FileExists(prefix.File("tessmar")));
    for (const std::string& binary : {prefix.File("bin/vantrel"), testing::JoinPath(app, "libvantrel_adblock.so")}) {
        testing::ProcessResult sections = testing::RunProcess("/usr/bin/readelf", {"-S", "-W", binary});
        ASSERT_EQ(sections.exitCode, 0) << binary << sections.err;
        EXPECT_THAT(sections.out, ::testing::Not(::testing::HasSubstr(".debug_info"))) << binary;
        EXPECT_THAT(sections.out, ::testing::Not(::testing::HasSubstr(".symtab"))) << binary;
    }

    // The lists' first copies, and the daily update of the lists as a user timer over this installation.
    for (const char* list : {"easylist.txt", "easyprivacy.txt"})
        EXPECT_TRUE(testing::FileExists(prefix.File(std::string("share/vantrel/lists/") + list))) << list;
    // Their element hiding beside the registry file, so that a fresh install hides ad boxes too.
    const std::string hiding = testing::ReadWholeFile(registry.substr(0, registry.rfind('.')) + ".elemhide");
    EXPECT_THAT(hiding, ::testing::StartsWith("! vantrel element hiding 1\n"));
    EXPECT_THAT(hiding, ::testing::HasSubstr("adsbygoogle"));
    const std::string units = prefix.File("share/systemd/user/");
    EXPECT_THAT(testing::ReadWholeFile(units + "vantrel-rules-update.timer"), ::testing::HasSubstr("\nOnCalendar=daily\n"));
    const std::string service = testing::ReadWholeFile(units + "vantrel-rules-update.service");
    EXPECT_THAT(service, ::testing::HasSubstr("\nExecStart=\"" + prefix.path() + "/bin/vantrel\" rules update\n"));
    EXPECT_THAT(service, ::testing::HasSubstr("\nEnvironment=\"QUORVANE_REGISTRY=" + registry + "\"\n"));

    // Run again over a file that others have written to: their parts stay, ours are not doubled.
    std::string text = testing::ReadWholeFile(registry);
    text += "\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]\r\n\"DebugLog\"=dword:00000004\r\n";
    ASSERT_TRUE(testing::WriteWholeFile(registry, text));
    run = Install(prefix.path(), registry);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string again = testing::ReadWholeFile(registry);
    EXPECT_THAT(again, ::testing::HasSubstr("\"DebugLog\"=dword:00000004"));
    size_t families = 0;
    for (size_t at = again.find("\"Tessmar\"="); at != std::string::npos; at = again.find("\"Tessmar\"=", at + 1))
        ++families;
    EXPECT_EQ(families, 1u);
    run = Install(prefix.path(), registry);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(testing::ReadWholeFile(registry) == again) << "installing again changed the registry file";

    TestRegistry reg(again);
    CLogLineCollector log;
    SetLogCaptureForTest(&log);
    CAdRuleStore store;
    EXPECT_TRUE(store.ReloadRules());
    SetLogCaptureForTest(nullptr);
    EXPECT_THAT(log.lines, ::testing::ElementsAre("Updating the ad blocking patterns and sizes.\r\n"));

    const SiteRules* defaults = store.FindSite(DEFAULTS_SITE);
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->patterns.size(), 204663u);  // data/default-rules.reg's (Defaults) patterns
    EXPECT_EQ(defaults->sizes.size(), 20u);
    char pattern[260];
    bool allow = false;
    ASSERT_TRUE(store.IsAdUrl("cdn.other.org", "/img/banner-468x60.jpg", pattern, sizeof pattern, &allow));
    EXPECT_STREQ(pattern, "-468x60.");
    EXPECT_FALSE(allow);
    // The example shop's allow entry overrides that default; the news site blocks its own paths.
    ASSERT_TRUE(store.IsAdUrl("www.shop.example.org", "/products/banner-468x60.jpg", pattern, sizeof pattern, &allow));
    EXPECT_STREQ(pattern, "/products/banner-468x60.");
    EXPECT_TRUE(allow);
    ASSERT_TRUE(store.IsAdUrl("news.example.com", "/sponsored/x.gif", pattern, sizeof pattern, &allow));
    EXPECT_STREQ(pattern, "/sponsored/");
    EXPECT_TRUE(store.IsAdSize("", 728, 90));
}

// Without QUORVANE_REGISTRY the registry lands in PREFIX/share/vantrel; the earlier layout's
// PREFIX/registry.reg moves there with what others wrote in it, and PREFIX/tessmar goes.
TEST(InstallStepTest, AnEarlierLayoutMovesToTheXdgPlaces) {
    TempDirectory prefix;
    ASSERT_TRUE(testing::WriteWholeFile(prefix.File("registry.reg"),
                                        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane]"
                                        "\r\n\"DebugLog\"=dword:00000004\r\n"));
    ASSERT_EQ(::mkdir(prefix.File("tessmar").c_str(), 0755), 0);
    ASSERT_TRUE(testing::WriteWholeFile(prefix.File("tessmar/trusted-modules.sha256"), "old\n"));
    ASSERT_TRUE(testing::WriteWholeFile(prefix.File("tessmar/kvSet.dll"), "old"));
    testing::ProcessResult run = Install(prefix.path(), "");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string registry = prefix.File("share/vantrel/registry.reg");
    EXPECT_THAT(run.out, ::testing::HasSubstr("QUORVANE_REGISTRY=" + registry));
    EXPECT_FALSE(testing::FileExists(prefix.File("registry.reg")));
    EXPECT_FALSE(testing::FileExists(prefix.File("tessmar")));
    const std::string text = testing::ReadWholeFile(registry);
    EXPECT_THAT(text, ::testing::HasSubstr("\"DebugLog\"=dword:00000004"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"Tessmar\"=\"" + prefix.File("lib/vantrel") + "\""));
}

}  // namespace
}  // namespace vantrel
