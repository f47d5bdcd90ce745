// Headless Chromium reads the test site's pages over HTTPS through the inspecting proxy with the
// shipped default rules, as a user would: no request reaches an ad server, few tracker requests
// pass, no ad paints itself, few ad elements stay visible, nothing of the content is lost, and the
// pages' own scripts throw nothing. The same pages through the proxy with no rules first show that
// the site really carries all of it. Skipped, saying so, where Chromium or certutil is missing.
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>

#include <boost/json/src.hpp>  // Boost.JSON compiled into this one program
#include <gtest/gtest.h>

#include "element_hiding.h"
#include "host_e2e_support.h"
#include "installation_fixture.h"
#include "page_filter.h"
#include "proxy_test_support.h"
#include "site_origin.h"
#include "tls_interceptor.h"

namespace vantrel::testing {
namespace {

const std::string kSite = std::string(VANTREL_TEST_DATA) + "/testsite";
const std::vector<std::string> kPages = {"www.dailyplanet.test", "shop.brightmart.test", "recipes.kitchenhub.test"};

struct PageView {
    std::set<std::string> adsVisible, painted, contentVisible;
    std::vector<std::string> errors;
    bool loaded = false;
};

std::set<std::string> Strings(const boost::json::value& v) {
    std::set<std::string> out;
    if (v.is_array())
        for (const auto& e : v.as_array())
            if (e.is_string()) out.insert(std::string(e.as_string()));
    return out;
}

// The report the page's own script wrote into it, from the DOM as Chromium dumped it.
PageView ReadReport(const std::string& dom) {
    PageView view;
    const std::string open = "<pre id=\"vantrel-report\">";
    size_t start = dom.find(open);
    if (start == std::string::npos) return view;
    start += open.size();
    std::string text = dom.substr(start, dom.find("</pre>", start) - start);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    boost::system::error_code ec;
    boost::json::value report = boost::json::parse(text, ec);
    if (ec || !report.is_object()) return view;
    view.loaded = true;
    view.adsVisible = Strings(report.at("adsVisible"));
    view.painted = Strings(report.at("painted"));
    view.contentVisible = Strings(report.at("contentVisible"));
    for (const std::string& e : Strings(report.at("errors"))) view.errors.push_back(e);
    return view;
}

// What the page's markup marks as content: the parts a reader must still see.
std::set<std::string> ContentOf(const std::string& host) {
    const std::string page = ReadWholeFile(kSite + "/" + host + "/index.html");
    std::set<std::string> names;
    std::regex marked("data-t=\"content\" data-name=\"([a-z0-9-]+)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), marked); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

std::string Join(const std::set<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

class SiteBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        chromium_ = FindChromium();
        if (chromium_.empty()) GTEST_SKIP() << "Chromium is not installed (apt-get install chromium); browser test not run";
        if (access("/usr/bin/certutil", X_OK) != 0) GTEST_SKIP() << "certutil is not installed (libnss3-tools)";
        std::string error;
        ASSERT_EQ(tls::InitLocalCa(ca_dir_.path(), false, &error), tls::CaInitResult::kMade) << error;
        test_ca_ = MakeTestCa("test site CA");
        ASSERT_TRUE(WriteWholeFile(ca_dir_.File("test-ca.pem"), tls::CertificatePem(test_ca_.cert.get())));
        origin_ = std::make_unique<SiteOrigin>(kSite, test_ca_);
        ASSERT_GE(origin_->hosts().size(), 10u);

        const std::string nssdb = "sql:" + home_.path() + "/.pki/nssdb";
        ASSERT_EQ(RunProcess("/bin/mkdir", {"-p", home_.path() + "/.pki/nssdb"}).exitCode, 0);
        ASSERT_EQ(RunProcess("/usr/bin/certutil", {"-d", nssdb, "-N", "--empty-password"}).exitCode, 0);
        ProcessResult trusted = RunProcess("/usr/bin/certutil", {"-d", nssdb, "-A", "-t", "C,,", "-n", "vantrel", "-i",
                                                                 tls::CaCertificatePath(ca_dir_.path())});
        ASSERT_EQ(trusted.exitCode, 0) << trusted.err;
    }

    // The proxy with --inspect-tls, every host of the site on the test origin and no other host
    // reachable at all.
    void StartProxy(const std::string& rules) {
        proxy_.reset();
        inspector_.reset();
        proxy::ProxyOptions options;
        std::set<std::string> names;
        for (const SiteHost& h : origin_->hosts()) names.insert(h.name);
        const unsigned short port = origin_->port();
        options.route = [names, port](const std::string& host, uint16_t, boost::asio::ip::tcp::endpoint* endpoint) {
            if (!names.count(host)) return false;
            *endpoint = {boost::asio::ip::address_v4::loopback(), port};
            return true;
        };
        tls::InspectionSettings settings;
        settings.enabled = true;
        settings.ca_directory = ca_dir_.path();
        settings.upstream_ca.push_back(ca_dir_.File("test-ca.pem"));
        proxy_ = std::make_unique<ProxyUnderTest>(options, rules, [&](proxy::ProxyServer& server, std::string* error) {
            return tls::SetUpInspection(server, settings, &inspector_, error);
        });
        ASSERT_TRUE(proxy_->Started()) << proxy_->Error();
    }

    PageView Browse(const std::string& host) {
        std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                         "--disable-extensions", "--user-data-dir=" + home_.File("profile-" + std::to_string(++runs_)),
                                         "--dump-dom", "--virtual-time-budget=8000",
                                         "--proxy-server=127.0.0.1:" + std::to_string(proxy_->Port()),
                                         "--proxy-bypass-list=<-loopback>",
                                         "--disable-background-networking", "--disable-component-update",
                                         "--disable-sync", "--disable-default-apps", "--no-pings"};
        if (geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("https://" + host + "/");
        ProcessResult r = RunProcess(chromium_, args, {"HOME=" + home_.path()});
        PageView view = ReadReport(r.out);
        EXPECT_TRUE(view.loaded) << host << ": the page wrote no report (a certificate error?)\n" << r.out << r.err;
        return view;
    }

    std::string chromium_;
    TempDirectory ca_dir_, home_;
    tls::LocalCa test_ca_;
    std::unique_ptr<SiteOrigin> origin_;
    std::unique_ptr<tls::TlsInspector> inspector_;
    std::unique_ptr<ProxyUnderTest> proxy_;
    int runs_ = 0;
};

TEST_F(SiteBrowserTest, AdsAndTrackersGoAndTheContentStays) {
    // Unfiltered: every ad library paints, every ad element shows, the content is all there.
    StartProxy(RegistryHeader());
    size_t paintedBefore = 0, visibleBefore = 0;
    for (const std::string& page : kPages) {
        PageView view = Browse(page);
        EXPECT_EQ(view.contentVisible, ContentOf(page)) << page;
        EXPECT_TRUE(view.errors.empty()) << page << ": " << view.errors.front();
        paintedBefore += view.painted.size();
        visibleBefore += view.adsVisible.size();
    }
    const int adBefore = origin_->HitsOfRole("ad"), trackerBefore = origin_->HitsOfRole("tracker");
    EXPECT_GE(paintedBefore, 5u);
    EXPECT_GE(visibleBefore, 15u);
    EXPECT_GE(adBefore, 10);
    EXPECT_GE(trackerBefore, 10);

    origin_->Reset();
    StartProxy(ReadWholeFile(std::string(VANTREL_SOURCE_DIR) + "/data/default-rules.reg"));
    // The lists' element hiding beside the rules, as a rules install leaves it.
    const host::ElementHidingStore hiding =
        host::BuildElementHiding({ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/easylist/easylist-20260714.txt"),
                                  ReadWholeFile(std::string(VANTREL_TEST_DATA) + "/easyprivacy/easyprivacy-20251031.txt")});
    std::string error;
    ASSERT_TRUE(host::SaveElementHiding(host::ElementHidingPath(proxy_->Filter().RegistryFile()), hiding, &error)) << error;
    proxy::RereadSiteSwitches();
    size_t paintedAfter = 0, visibleAfter = 0, contentLost = 0, errors = 0;
    for (const std::string& page : kPages) {
        PageView view = Browse(page);
        const std::set<std::string> content = ContentOf(page);
        for (const std::string& part : content) {
            EXPECT_TRUE(view.contentVisible.count(part)) << page << ": " << part << " is gone";
            contentLost += !view.contentVisible.count(part);
        }
        EXPECT_TRUE(view.painted.empty()) << page << ": painted by " << Join(view.painted);
        for (const std::string& e : view.errors) ADD_FAILURE() << page << " threw: " << e;
        paintedAfter += view.painted.size();
        visibleAfter += view.adsVisible.size();
        errors += view.errors.size();
        std::printf("%s: ad elements visible: %s\n", page.c_str(), Join(view.adsVisible).c_str());
    }
    std::string adRequests, trackerRequests;
    for (const std::string& r : origin_->RequestsOfRole("ad")) adRequests += "\n  " + r;
    for (const std::string& r : origin_->RequestsOfRole("tracker")) trackerRequests += "\n  " + r;
    EXPECT_EQ(origin_->HitsOfRole("ad"), 0) << "requests that reached ad servers:" << adRequests;
    EXPECT_LE(origin_->HitsOfRole("tracker"), 3) << "tracker requests that passed:" << trackerRequests;
    EXPECT_EQ(visibleAfter, 0u) << "ad elements left visible (listed above)";
    std::printf("| | ad-server requests | tracker requests | ad elements visible | ads painted | content lost | script errors |\n"
                "| no filter | %d | %d | %zu | %zu | 0 | 0 |\n| vantrel | %d | %d | %zu | %zu | %zu | %zu |\n",
                adBefore, trackerBefore, visibleBefore, paintedBefore, origin_->HitsOfRole("ad"),
                origin_->HitsOfRole("tracker"), visibleAfter, paintedAfter, contentLost, errors);
}

}  // namespace
}  // namespace vantrel::testing
