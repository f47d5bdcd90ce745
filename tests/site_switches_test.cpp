// The per-site switches: which document features a page of a host gets.
#include <gtest/gtest.h>

#include "site_switches.h"
#include "test_support.h"
#include "vantrel/abi.h"

using namespace vantrel;
using namespace vantrel::host;

namespace {

TEST(SiteSwitches, TheMostSpecificListedSiteDecidesForItsSubdomains) {
    std::string error;
    std::vector<SiteSwitchEntry> entries;
    vantrel::testing::TempDirectory dir;
    ASSERT_TRUE(vantrel::testing::WriteWholeFile(dir.File("sites.conf"),
                                        "# comment\n\nexample.com off   # trailing comment\n"
                                        "photos.example.com no-sizes\nNews.Test:8080 off\n"));
    ASSERT_TRUE(ReadSiteSwitches(dir.File("sites.conf"), &entries, &error)) << error;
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
    };
    for (const Case& c : cases) EXPECT_EQ(DocumentFeaturesFor(entries, c.host), c.features) << c.host;
    EXPECT_EQ(SiteSwitchesText(entries),
              "# vantrel per-site switches: SITE off (no filtering) or SITE no-sizes (no removal by size)\n"
              "example.com off\nphotos.example.com no-sizes\nnews.test off\n");
}

TEST(SiteSwitches, AMissingFileSwitchesNothingAndABadLineIsNamed) {
    vantrel::testing::TempDirectory dir;
    std::vector<SiteSwitchEntry> entries;
    std::string error;
    EXPECT_TRUE(ReadSiteSwitches(dir.File("none.conf"), &entries, &error));
    EXPECT_TRUE(entries.empty());
    for (const char* bad : {"a.test on\n", "a.test off extra\n", "a.test\n", "bad!site off\n"}) {
        ASSERT_TRUE(vantrel::testing::WriteWholeFile(dir.File("bad.conf"), std::string("ok.test off\n") + bad));
        EXPECT_FALSE(ReadSiteSwitches(dir.File("bad.conf"), &entries, &error)) << bad;
        EXPECT_NE(error.find("bad.conf:2: expected"), std::string::npos) << error;
        EXPECT_TRUE(entries.empty());
    }
    EXPECT_EQ(NormalizeSiteName("https://user@Shop.Example:8443/path?q"), "shop.example");
    EXPECT_EQ(NormalizeSiteName("..."), "");
}

}  // namespace
