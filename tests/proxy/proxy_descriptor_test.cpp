// `vantrel proxy` (a child process) short of descriptors: the connection bound fitted to the limit
// and said at start, and, when descriptors run out all the same, new clients answered 503 while the
// proxy neither spins nor leaves them hanging. Clients are idle connections of this process on
// 127.0.0.1; CPU time is the child's own (/proc/PID/stat).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "descriptors.h"
#include "proxy_test_support.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

double CpuSeconds(pid_t pid) {
    std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(stat.substr(paren + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How many of the clients have something to read (an answer, or the end of the connection).
size_t Answered(const std::vector<std::unique_ptr<RawClient>>& clients) {
    std::vector<pollfd> fds;
    for (const auto& c : clients) fds.push_back({c->Fd(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 0) < 0) return 0;
    size_t n = 0;
    for (const pollfd& p : fds) n += (p.revents & (POLLIN | POLLHUP)) != 0;
    return n;
}

class DescriptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This process holds the idle connections.
        rlimit rl{};
        getrlimit(RLIMIT_NOFILE, &rl);
        if (rl.rlim_cur < 1024 && rl.rlim_max > rl.rlim_cur) {
            rl.rlim_cur = rl.rlim_max < 1024 ? rl.rlim_max : 1024;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
    }
    void TearDown() override {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
    }

    // Starts the proxy, under `limit` descriptors when it is not 0 (the hard limit `hard`, or the
    // same).
    void Start(rlim_t limit, rlim_t hard = 0) {
        m_log = m_dir.File("proxy.log");
        const std::string program = BuiltProgramPath("vantrel"), module = BuiltModulePath("vantrel_adblock");
        const std::string registry = m_dir.File("registry.reg"), runtime = m_dir.path();
        m_child = fork();
        if (m_child == 0) {
            setenv("QUORVANE_REGISTRY", registry.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            if (limit != 0) {
                rlimit rl{limit, hard != 0 ? hard : limit};
                setrlimit(RLIMIT_NOFILE, &rl);
            }
            // A set thread count: the default follows the machine's cores, and so would the bound.
            execl(program.c_str(), program.c_str(), "proxy", "--listen", "127.0.0.1:0", "--log", m_log.c_str(),
                  "--threads", "4", "--module", module.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(m_child, 0);
        for (int i = 0; i < 400 && m_port == 0; ++i) {
            std::string text = ReadWholeFile(m_log);
            size_t at = text.find("listening on 127.0.0.1:");
            if (at != std::string::npos) m_port = static_cast<uint16_t>(std::stoi(text.substr(at + 23)));
            else std::this_thread::sleep_for(milliseconds(25));
        }
        ASSERT_NE(m_port, 0) << ReadWholeFile(m_log);
    }

    // Opens n idle connections, then waits (at most 10 s) until at least `answered` of them have
    // been answered.
    void OpenIdle(size_t n, size_t answered) {
        for (size_t i = 0; i < n; ++i) {
            m_idle.push_back(std::make_unique<RawClient>(m_port));
            ASSERT_TRUE(m_idle.back()->Connected()) << i;
        }
        for (int i = 0; i < 400 && Answered(m_idle) < answered; ++i) std::this_thread::sleep_for(milliseconds(25));
        EXPECT_GE(Answered(m_idle), answered);
    }

    // A new client asks for the status page: its status within 2 s (0 for none), and the proxy's
    // CPU time over a 2 s window in which a few more such clients come.
    void ExpectAnswerWithoutSpinning(unsigned expected) {
        const double before = CpuSeconds(m_child);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 4; ++i) {
            RawClient c(m_port);
            ASSERT_TRUE(c.Connected());
            c.Send("GET / HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n");
            const auto asked = std::chrono::steady_clock::now();
            Response r = c.Read(seconds(2));
            EXPECT_TRUE(r.ok) << "no answer within 2 s";
            EXPECT_EQ(r.status, expected);
            EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(2));
            std::this_thread::sleep_until(start + milliseconds(500) * (i + 1));
        }
        const double cpu = CpuSeconds(m_child) - before;
        // A spinning accept loop takes a whole core: about 2 s here.
        EXPECT_LT(cpu, 0.4) << "the proxy spun";
    }

    TempDirectory m_dir;
    std::string m_log;
    pid_t m_child = -1;
    uint16_t m_port = 0;
    std::vector<std::unique_ptr<RawClient>> m_idle;
};

constexpr int kThreads = 4;

TEST_F(DescriptorTest, TheBoundFitsTheLimitAndIdleClientsMakeRoom) {
    const size_t fits = proxy::ConnectionsWithin(256, kThreads);
    ASSERT_GT(fits, 50u);
    ASSERT_LT(fits, 128u);
    Start(256);
    EXPECT_NE(ReadWholeFile(m_log).find("warning: at most " + std::to_string(fits) +
                                        " connections at once, not the 1024 asked for: the descriptor limit 256"),
              std::string::npos)
        << ReadWholeFile(m_log);
    // More idle clients than descriptors: all but the bound are closed at once, each making room
    // for a later one, and a client that asks for something is served.
    OpenIdle(300, 300 - fits);
    ExpectAnswerWithoutSpinning(200);
    EXPECT_EQ(ReadWholeFile(m_log).find("cannot accept"), std::string::npos) << "descriptors ran out within the bound";
}

TEST_F(DescriptorTest, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit ours{};
    getrlimit(RLIMIT_NOFILE, &ours);
    const rlim_t hard = ours.rlim_max < 1024 ? ours.rlim_max : 1024;  // a child may lower it, not raise it
    ASSERT_GT(hard, 256u);
    Start(256, hard);
    const std::string log = ReadWholeFile(m_log);
    EXPECT_NE(log.find("descriptor limit raised from 256 to " + std::to_string(hard)), std::string::npos) << log;
    EXPECT_NE(log.find("at most " + std::to_string(proxy::ConnectionsWithin(hard, kThreads)) +
                       " connections at once, not the 1024 asked for: the descriptor limit " + std::to_string(hard)),
              std::string::npos)
        << log;
}

TEST_F(DescriptorTest, OutOfDescriptorsPausesAcceptingAndAnswers503) {
    Start(0);
    // The bound was fitted to the limit at start; a limit lowered afterwards leaves it too high,
    // and descriptors run out before it is reached.
    rlimit low{64, 64};
    ASSERT_EQ(prlimit(m_child, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
    OpenIdle(100, 20);
    ExpectAnswerWithoutSpinning(503);
    std::string log = ReadWholeFile(m_log);
    EXPECT_NE(log.find("cannot accept (Too many open files); accepting pauses"), std::string::npos) << log;
    // Once clients leave, the proxy serves again and says so.
    m_idle.clear();
    Response page;
    for (int i = 0; i < 40 && page.status != 200; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        RawClient c(m_port);
        c.Send("GET / HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n");
        page = c.Read(seconds(2));
    }
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(ReadWholeFile(m_log).find("descriptors free again; "), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
