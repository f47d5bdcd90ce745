// The proxy's own switches and status as a user drives them: pause, per-site switches, the recent
// decisions with the rule that decided, the JSON status, and `vantrel stats` reading a running
// proxy; each switch behind the page's token and the proxy's own user.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "peer_user.h"
#include "proxy_test_support.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The switches file of the test, for the proxy in this process and the commands it starts.
class SitesFile {
public:
    SitesFile() {
        const char* old = std::getenv("VANTREL_SITES");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        ::setenv("VANTREL_SITES", Path().c_str(), 1);
    }
    ~SitesFile() {
        if (m_had) ::setenv("VANTREL_SITES", m_old.c_str(), 1);
        else ::unsetenv("VANTREL_SITES");
    }
    std::string Path() const { return m_dir.File("sites.conf"); }

private:
    TempDirectory m_dir;
    bool m_had = false;
    std::string m_old;
};

class OwnPagesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_proxy.Started()) << m_proxy.Error(); }
    std::string Self() const { return "vantrel.proxy"; }
    Response Send(const std::string& request) {
        RawClient c(m_proxy.Port());
        c.Send(request);
        return c.Read();
    }
    Response Post(const std::string& path, const std::string& form, const std::string& extra = std::string()) {
        return Send("POST " + path + " HTTP/1.1\r\nHost: " + Self() + "\r\n" + extra +
                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
                    "\r\n\r\n" + form);
    }
    std::string Token() {
        std::string page = Send("GET / HTTP/1.1\r\nHost: " + Self() + "\r\n\r\n").body;
        size_t at = page.find("name=\"token\" value=\"");
        return at == std::string::npos ? std::string() : page.substr(at + 20, page.find('"', at + 20) - at - 20);
    }
    Response Page(const std::string& path) { return Send(GetRequest(m_origin.Port(), path)); }

    SitesFile m_sites;
    Origin m_origin;
    ProxyUnderTest m_proxy;
};

TEST_F(OwnPagesTest, PauseAndSiteSwitchesHoldForEveryLaterRequestAndSurviveAReload) {
    const std::string token = Token();
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(Page("/ads/banner.gif").body.compare(0, 6, "GIF89a"), 0);

    // Without the token, or with a bad value, nothing changes.
    struct Refused {
        std::string path, form;
        unsigned status;
    } refused[] = {
        {"/pause", "paused=1", 403},
        {"/pause", "token=" + token + "x&paused=1", 403},
        {"/pause", "token=" + token + "&paused=yes", 400},
        {"/site", "token=" + token + "&site=bad%20site!&switch=off", 400},
        {"/site", "token=" + token + "&site=news.test&switch=maybe", 400},
    };
    for (const Refused& r : refused) EXPECT_EQ(Post(r.path, r.form).status, r.status) << r.path << " " << r.form;
    EXPECT_FALSE(m_proxy.Server().Paused());
    EXPECT_EQ(Send("GET /pause?token=" + token + "&paused=1 HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n").status, 404u);

    Response paused = Post("/pause", "token=" + token + "&paused=1");
    EXPECT_EQ(paused.status, 303u);
    EXPECT_EQ(paused.fields["location"], "/");
    EXPECT_TRUE(m_proxy.Server().Paused());
    m_proxy.Server().Reload();
    Response ad = Page("/ads/banner.gif");
    EXPECT_EQ(ad.status, 200u);
    EXPECT_NE(ad.body.compare(0, 6, "GIF89a"), 0) << "fetched from the origin while paused";
    EXPECT_TRUE(Contains(Page("/page").body, "/ads/banner.gif"));
    EXPECT_TRUE(Contains(Send("GET / HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n").body, "Filtering is paused"));
    Response resumed = Post("/pause", "token=" + token + "&paused=0", "Accept: application/json\r\n");
    EXPECT_EQ(resumed.status, 200u);
    EXPECT_EQ(resumed.body, "{\"paused\":false,\"ok\":true}\n");
    EXPECT_EQ(Page("/ads/banner.gif").body.compare(0, 6, "GIF89a"), 0);

    // A site switched off on the page is written where `vantrel allow` keeps it, and holds at once.
    EXPECT_EQ(Post("/site", "token=" + token + "&site=HTTP%3A%2F%2F127.0.0.1%3A9%2F&switch=off").status, 303u);
    EXPECT_EQ(ReadWholeFile(m_sites.Path()).find("127.0.0.1 off\n") != std::string::npos, true)
        << ReadWholeFile(m_sites.Path());
    EXPECT_NE(Page("/ads/banner.gif").body.compare(0, 6, "GIF89a"), 0);
    m_proxy.Server().Reload();
    EXPECT_NE(Page("/ads/banner.gif").body.compare(0, 6, "GIF89a"), 0);
    EXPECT_TRUE(Contains(Send("GET / HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n").body, "<th>127.0.0.1</th><td>not filtered"));
    EXPECT_EQ(Post("/site", "token=" + token + "&site=127.0.0.1&switch=on").status, 303u);
    EXPECT_FALSE(Contains(ReadWholeFile(m_sites.Path()), "127.0.0.1"));
    EXPECT_EQ(Page("/ads/banner.gif").body.compare(0, 6, "GIF89a"), 0);
}

TEST_F(OwnPagesTest, RecentDecisionsNameTheRuleAndTheJsonStatusIsTheSame) {
    Page("/ads/banner.gif");
    Page("/page");
    Page("/clean.js");
    const std::string page = Send("GET / HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n").body;
    EXPECT_TRUE(Contains(page, "<h2>Recent decisions</h2>")) << page;
    EXPECT_TRUE(Contains(page, "/ads/banner.gif</td><td>answered by the module rule &quot;/ads/&quot;</td><td>/ads/</td>"))
        << page;
    Response json = Send("GET /status.json HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n");
    ASSERT_EQ(json.status, 200u);
    EXPECT_EQ(json.fields["content-type"], "application/json");
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(json.body, ec);
    ASSERT_FALSE(ec) << json.body;
    const boost::json::array& recent = v.at("recent").as_array();
    ASSERT_GE(recent.size(), 3u) << json.body;  // the status page itself is not listed
    EXPECT_EQ(recent[0].at("url").as_string(), "http://127.0.0.1:" + std::to_string(m_origin.Port()) + "/clean.js");
    const boost::json::object& filtered = recent[1].as_object();
    EXPECT_EQ(filtered.at("kind").as_string(), "page");
    EXPECT_TRUE(Contains(std::string(filtered.at("rule").as_string()), "\"/ads/\"")) << json.body;
    EXPECT_EQ(recent[2].at("rule").as_string(), "/ads/");
    EXPECT_EQ(v.at("blockedImages").to_number<uint64_t>(), 1u);
    EXPECT_EQ(v.at("paused").as_bool(), false);
    // The JSON is no place for a POST.
    EXPECT_EQ(Send("POST /status.json HTTP/1.1\r\nHost: vantrel.proxy\r\nContent-Length: 0\r\n\r\n").status, 405u);
}

TEST(OwnPages, AConnectionNotInTheSocketTableIsNoOnesOwn) {
    using tcp = boost::asio::ip::tcp;
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    EXPECT_TRUE(proxy::ConnectionOfThisUser(server.remote_endpoint(), server.local_endpoint()));
    // A made-up peer (another machine, or a socket gone) is never taken for this user.
    tcp::endpoint nobody(boost::asio::ip::make_address("127.0.0.1"), 1);
    EXPECT_FALSE(proxy::ConnectionOfThisUser(nobody, server.local_endpoint()));
}

// `vantrel stats` against the command run as a child: found through its pid and address files.
TEST(ProxyStatsCommand, ReadsTheRunningProxyAndSaysSoWhenThereIsNone) {
    Origin origin;
    InstalledFilter filter(ProxyTestRules());
    ASSERT_TRUE(filter.Loaded()) << filter.Error();
    TempDirectory dir;
    const std::string log = dir.File("proxy.log");
    const std::string runtime = dir.File("run");
    mkdir(runtime.c_str(), 0700);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
    ProcessResult none = RunProcess(BuiltProgramPath("vantrel"), {"stats"}, env);
    EXPECT_EQ(none.exitCode, 9);
    EXPECT_TRUE(Contains(none.err, "no running proxy; start it with 'vantrel proxy'")) << none.err;

    const pid_t child = StartProxyProcess(runtime, log, 1);
    ASSERT_GT(child, 0);
    uint16_t port = 0;
    auto pidFile = [&] { return runtime + "/vantrel/proxy-127.0.0.1-" + std::to_string(port) + ".pid"; };
    for (int i = 0; i < 200 && (port == 0 || !FileExists(pidFile())); ++i) {
        std::string text = ReadWholeFile(log);
        size_t at = text.find("listening on 127.0.0.1:");
        if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(text.substr(at + 23)));
        std::this_thread::sleep_for(milliseconds(25));
    }
    ASSERT_NE(port, 0) << ReadWholeFile(log);
    {
        RawClient c(port);
        c.Send(GetRequest(origin.Port(), "/ads/banner.gif"));
        EXPECT_EQ(c.Read().status, 200u);
    }
    ProcessResult stats = RunProcess(BuiltProgramPath("vantrel"), {"stats"}, env);
    EXPECT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_TRUE(Contains(stats.out, "proxy 127.0.0.1:" + std::to_string(port) + ": up ")) << stats.out;
    EXPECT_TRUE(Contains(stats.out, "filtering on\n")) << stats.out;
    EXPECT_TRUE(Contains(stats.out, "\nblocked images: 1\n")) << stats.out;
    EXPECT_TRUE(Contains(stats.out, "/ads/banner.gif  answered by the module rule \"/ads/\"  rule /ads/\n")) << stats.out;
    ProcessResult json = RunProcess(BuiltProgramPath("vantrel"), {"stats", "--json"}, env);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, "\"blockedImages\":1")) << json.out;
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(FileExists(pidFile()));
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
