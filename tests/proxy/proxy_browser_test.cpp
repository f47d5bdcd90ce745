// Headless Chromium browses a local test site through the proxy: the DOM has the ads gone and the
// page intact, and the proxy's log has a line for each request with its decision. Chromium with a
// proxy resolves no names itself, so the site's name reaches the local origin through --resolve.
// Skipped, saying so, where Chromium is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "proxy_test_support.h"

namespace vantrel {
namespace testing {
namespace {

TEST(ProxyBrowser, ChromiumSeesThePageWithoutItsAds) {
    std::string chromium = FindChromium();
    if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium); browser test not run";
    Origin origin;
    proxy::ProxyOptions options;
    options.resolve["news.example.test:" + std::to_string(origin.Port())] = "127.0.0.1";
    ProxyUnderTest proxy(options);
    ASSERT_TRUE(proxy.Started()) << proxy.Error();

    TempDirectory dir;
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--disable-extensions",
                                     "--user-data-dir=" + dir.File("profile"),
                                     "--proxy-server=127.0.0.1:" + std::to_string(proxy.Port()),
                                     "--proxy-bypass-list=<-loopback>", "--dump-dom", "--virtual-time-budget=5000"};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("http://news.example.test:" + std::to_string(origin.Port()) + "/page");
    ProcessResult r = RunProcess(chromium, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& dom = r.out;

    for (const char* kept : {"Today's news", "First paragraph stays.", "Second paragraph stays.", "Styled box stays.",
                             "src=\"/logo.gif\"", "Last paragraph stays."})
        EXPECT_NE(dom.find(kept), std::string::npos) << kept << "\n" << dom;
    EXPECT_EQ(dom.find("/ads/banner.gif"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<iframe"), std::string::npos) << dom;
    EXPECT_EQ(origin.Hits("/ads/banner.gif"), 0);
    EXPECT_EQ(origin.Hits("/ads/bg.gif"), 0) << "the styled box's ad image was answered by the module";
    EXPECT_EQ(origin.Hits("/page"), 1);

    const std::string log = proxy.LogWith("/ads/bg.gif answered by the module");
    const std::string site = "http://news.example.test:" + std::to_string(origin.Port());
    EXPECT_NE(log.find("GET " + site + "/page 2 element(s) removed"), std::string::npos) << log;
    EXPECT_NE(log.find("GET " + site + "/logo.gif passed 200"), std::string::npos) << log;
    EXPECT_NE(log.find("GET " + site + "/ads/bg.gif answered by the module rule \"/ads/\" 200"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
