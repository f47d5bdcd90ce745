// Headless Chromium browses a local test site through the proxy: the DOM has the ads gone and the
// page intact, and the proxy's log has a line for each request with its decision. Chromium with a
// proxy resolves no names itself, so the site's name reaches the local origin through --resolve.
// Skipped, saying so, where Chromium is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "csp_rewrite.h"
#include "element_hiding.h"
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

    // The requests run on several connections at once, so their lines come in any order: each is
    // waited for.
    const std::string site = "http://news.example.test:" + std::to_string(origin.Port());
    for (const std::string& line : {"GET " + site + "/page 2 element(s) removed", "GET " + site + "/logo.gif passed 200",
                                    "GET " + site + "/ads/bg.gif answered by the module rule \"/ads/\" 200"}) {
        const std::string log = proxy.LogWith(line);
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

// The element-hiding style and script as the proxy puts them into a page, in Chromium, under a
// policy that allows no inline style or script but the page's own nonce: with the rewritten policy
// the style hides the ad that is in the page and the script the one a script adds later; with the
// policy as it came, neither runs.
TEST(ProxyBrowser, ElementHidingWorksUnderTheRewrittenPolicyOfAStrictPage) {
    std::string chromium = FindChromium();
    if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium); browser test not run";
    host::ElementHidingStore store =
        host::BuildElementHiding({"[Adblock Plus 2.0]\n##.sponsor\n##.late-ad\n##div[title=\"</style>\"]\n"});
    host::ElementHidingPage hiding = store.ForPage("news.example.test", {"sponsor"}, {});
    proxy::InjectedElements injected{proxy::CspHashSource(hiding.style), proxy::CspHashSource(hiding.script)};
    const std::string strict = "default-src 'none'; script-src 'nonce-t'";
    auto page = [&](const std::string& policy) {
        return "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" + policy +
               "\"><title>t</title></head>" + hiding.Html() +
               "<body><div class=\"sponsor\" id=\"s\">ad</div><p id=\"p\">text</p>"
               "<script nonce=\"t\">var d=document.createElement('div');d.className='late-ad';d.id='l';"
               "document.body.appendChild(d);setTimeout(function(){var b=document.body,g=function(i){"
               "return getComputedStyle(document.getElementById(i)).display};b.setAttribute('data-result',"
               "g('s')+' '+g('l')+' '+g('p'))},0);</script></body></html>";
    };
    TempDirectory dir;
    auto result = [&](const std::string& name, const std::string& policy) {
        WriteWholeFile(dir.File(name), page(policy));
        std::vector<std::string> args = {"--headless", "--disable-gpu", "--no-first-run", "--disable-extensions",
                                         "--user-data-dir=" + dir.File("profile-" + name), "--dump-dom",
                                         "--virtual-time-budget=5000"};
        if (geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("file://" + dir.File(name));
        ProcessResult r = RunProcess(chromium, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const size_t at = r.out.find("data-result=\"");
        return at == std::string::npos ? r.out : r.out.substr(at + 13, r.out.find('"', at + 13) - at - 13);
    };
    EXPECT_EQ(result("rewritten.html", proxy::RewriteCspForInjected(strict, injected)), "none none block");
    EXPECT_EQ(result("as-it-came.html", strict), "block block block");
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
