// The per-site switches: which document features a page of a host gets.
#include <gtest/gtest.h>

#include <memory>

#include "atomic_file.h"
#include "site_switches.h"
#include "test_support.h"
#include "vantrel/abi.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace vantrel;
using namespace vantrel::host;

namespace {

// Follows a site switch from the text of sites.conf to the features and options a page gets, and
// back to text. ReadSiteSwitches turns the file into entries, DocumentFeaturesFor and
// DocumentOptionsFor look up a page's host in them, and SetSiteSwitch edits the file. Further
// tests cover the host name rules these lookups rest on, the refusal of malformed lines, and the
// lock file. The last one has two processes edit one file at the same time and counts the entries
// that survive.
TEST(SiteSwitches, TheMostSpecificListedSiteDecidesForItsSubdomains) {
    std::string error;
    std::vector<SiteSwitchEntry> entries;
    vantrel::testing::TempDirectory dir;
    // Besides comments and a blank line, the file has a name with capitals and a port:
    // News.Test:8080 must be stored as news.test.
    ASSERT_TRUE(vantrel::testing::WriteWholeFile(dir.File("sites.conf"),
                                        "# comment\n\nexample.com off   # trailing comment\n"
                                        "photos.example.com no-sizes\nNews.Test:8080 off\nshop.test sizes-all\n"));
    ASSERT_TRUE(ReadSiteSwitches(dir.File("sites.conf"), &entries, &error)) << error;
    // The vectors are compared element by element, so the order of the features counts too.
    const std::vector<int32_t> all = {FEATURE_SIZE_CHECK, FEATURE_URL_CHECK, FEATURE_BLOCK_POPUPS, FEATURE_RESTORE_ONLOAD};
    const std::vector<int32_t> noSizes = {FEATURE_URL_CHECK, FEATURE_BLOCK_POPUPS, FEATURE_RESTORE_ONLOAD};
    struct Case {
        const char* host;
        std::vector<int32_t> features;
    } cases[] = {
        {"example.com", {}},
        {"WWW.Example.com", {}},
        {"www.example.com:443", {}},
        {"photos.example.com", noSizes},
        {"a.photos.example.com", noSizes},
        {"badexample.com", all},
        {"example.com.evil", all},
        {"news.test", {}},
        {"", all},
        {"not a host", all},
        {"www.shop.test", all},
    };
    // a.photos.example.com falls under both photos.example.com and example.com, and the longer
    // name wins. A site matches only at a dot, so badexample.com is not under example.com, and
    // example.com.evil merely begins with it. An empty or malformed host gets the full set.
    // sizes-all leaves the features as they are and shows up in the options instead.
    for (const Case& c : cases) EXPECT_EQ(DocumentFeaturesFor(entries, c.host), c.features) << c.host;
    // Entries are written in the order they were read, with normalized names; the input's own
    // comments give way to the fixed heading.
    EXPECT_EQ(SiteSwitchesText(entries),
              "# vantrel per-site switches: SITE off (no filtering), SITE no-sizes (no removal by size) or\n"
              "# SITE sizes-all (the site's own images of a banner size are removed too)\n"
              "example.com off\nphotos.example.com no-sizes\nnews.test off\nshop.test sizes-all\n");
    // The page's site goes to the module with every page; sizes-all brings back the removal of the
    // site's own images of a banner size.
    using Options = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(DocumentOptionsFor(entries, "www.shop.test"), (Options{{OPTION_PAGE_SITE, RegistrableDomain("www.shop.test")},
                                                                   {OPTION_SIZES_ALL, ""}}));
    EXPECT_EQ(DocumentOptionsFor(entries, "a.photos.example.com"),
              (Options{{OPTION_PAGE_SITE, RegistrableDomain("a.photos.example.com")}}));
    // Without a host there is no site to pass on, so the list is empty.
    EXPECT_EQ(DocumentOptionsFor(entries, ""), Options{});
}

TEST(SiteSwitches, APagesSiteIsItsRegistrableDomainWhereThePublicSuffixesAreKnown) {
    // Address literals have no registrable domain and come back unchanged, brackets included.
    EXPECT_EQ(RegistrableDomain("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(RegistrableDomain("[::1]"), "[::1]");
    EXPECT_EQ(RegistrableDomain(""), "");
#if defined(_WIN32)
    // Here the name is returned whole, without being cut down to a shorter domain.
    EXPECT_EQ(RegistrableDomain("www.news.example.co.uk"), "www.news.example.co.uk");
#else
    // co.uk is a public suffix, so the site is that plus one label: example.co.uk. github.io is
    // one too, which makes user.github.io a site of its own. A bare suffix such as co.uk is
    // returned as it is.
    EXPECT_EQ(RegistrableDomain("WWW.News.Example.co.uk"), "example.co.uk");
    EXPECT_EQ(RegistrableDomain("photos.example.com:8080"), "example.com");
    EXPECT_EQ(RegistrableDomain("user.github.io"), "user.github.io");
    EXPECT_EQ(RegistrableDomain("co.uk"), "co.uk");
#endif
}

TEST(SiteSwitches, AMissingFileSwitchesNothingAndABadLineIsNamed) {
    vantrel::testing::TempDirectory dir;
    std::vector<SiteSwitchEntry> entries;
    std::string error;
    // A missing file counts as success with no entries, unlike a file that cannot be understood.
    EXPECT_TRUE(ReadSiteSwitches(dir.File("none.conf"), &entries, &error));
    EXPECT_TRUE(entries.empty());
    for (const char* bad : {"a.test sizes\n", "a.test on\n", "a.test off extra\n", "a.test\n", "bad!site off\n"}) {
        ASSERT_TRUE(vantrel::testing::WriteWholeFile(dir.File("bad.conf"), std::string("ok.test off\n") + bad));
        EXPECT_FALSE(ReadSiteSwitches(dir.File("bad.conf"), &entries, &error)) << bad;
        EXPECT_NE(error.find("bad.conf:2: expected"), std::string::npos) << error;
        EXPECT_TRUE(entries.empty());
    }
    // Scheme, user, port and path are dropped and the rest is lower-cased.
    EXPECT_EQ(NormalizeSiteName("https://user@Shop.Example:8443/path?q"), "shop.example");
    EXPECT_EQ(NormalizeSiteName("..."), "");
}

TEST(SiteSwitches, ALockHeldElsewhereIsRefusedAfterTheWaitAndTakenOnceLetGo) {
    vantrel::testing::TempDirectory dir;
    const std::string file = dir.File("sites.conf");
    std::string error;
    // Held through a pointer so that reset below can destroy the lock, and thereby release it, in
    // mid-test. Both locks belong to one process, so a holder in the same process must be refused
    // as well.
    auto first = std::make_unique<FileLock>();
    ASSERT_TRUE(first->Acquire(file + ".lock", 0, &error)) << error;
    FileLock second;
    EXPECT_FALSE(second.Acquire(file + ".lock", 30, &error));
    EXPECT_NE(error.find("another program holds"), std::string::npos) << error;
    first.reset();
    EXPECT_TRUE(second.Acquire(file + ".lock", 0, &error)) << error;
}

#if !defined(_WIN32)
// Two programs switching sites in the same file at once (the status page and `vantrel allow`):
// every edit of both is kept.
TEST(SiteSwitches, EditsFromTwoProcessesAtOnceAreAllKept) {
    vantrel::testing::TempDirectory dir;
    const std::string file = dir.File("sites.conf");
    constexpr int kEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kEach; ++i) {
                bool had = false;
                std::string error;
                const SiteSwitch value = SiteSwitch::NoSizes;
                // Each name is unique, p0-0.test to p1-24.test, so an edit overwritten by the
                // other process shows up as a missing entry.
                if (!SetSiteSwitch(file, "p" + std::to_string(p) + "-" + std::to_string(i) + ".test", &value, &had, &error))
                    ++failures;
            }
            // _exit ends the child at once, without running the destructors and test framework
            // code it inherited by fork; the exit status is how it reports failed edits.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Both children must have finished before the file is read.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<SiteSwitchEntry> entries;
    std::string error;
    ASSERT_TRUE(ReadSiteSwitches(file, &entries, &error)) << error;
    // Two processes with 25 edits each make 50 entries; fewer would mean that one process wrote
    // back a list it had read before the other's edit.
    EXPECT_EQ(entries.size(), 2u * kEach);
}
#endif

}  // namespace
