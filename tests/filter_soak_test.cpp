// A soak of one filter object: 16 threads mix image requests, pages, script scans, link queries,
// statistics reads and reloads for a fixed number of operations per round. Every answer must be the
// one a quiet run gives, and after each round the blocked count must be exactly the number of items
// the round blocked; the round then ends with a statistics reset. Meant for the ThreadSanitizer
// build above all.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/ad_blocking_filter.h"
#include "host_objects.h"
#include "html_decomposer.h"
#include "installation_fixture.h"
#include "test_support.h"

namespace vantrel {
namespace {

using testing::Dword;
using testing::RegistryHeader;
using testing::SiteSection;

constexpr int THREADS = 16;
constexpr int ROUNDS = 4;
constexpr int OPERATIONS = 200;  // per thread and round
constexpr int KINDS = 6;

const char PAGE[] =
    "<html><head><script src=\"http://ads.example.net/ads/x.js\"></script></head><body>"
    "<a href=\"/story.html\"><img src=\"/ads/banner.gif\" width=\"468\" height=\"60\"></a>"
    "<p>text</p><iframe src=\"/ads/frame.html\"></iframe><img src=\"/logo.gif\"></body></html>";
const char PAGE_URL[] = "http://news.example.com/index.html";
const char SCRIPT[] = "var banner = \"/ads/pic.gif\"; var w = 'x';";

const int32_t PAGE_FEATURES[] = {FEATURE_SIZE_CHECK, FEATURE_URL_CHECK, FEATURE_BLOCK_POPUPS, FEATURE_RESTORE_ONLOAD};
// Size and text checks of both script types.
const int32_t SCRIPT_FEATURES[] = {102, 103, 202, 203};

struct PageOutcome {
    std::string output;
    size_t reports = 0;
    int32_t references = 0;
};

PageOutcome RunPage(CAdBlockingFilter* filter) {
    host::DocumentContext context;
    context.SetPageUrl(PAGE_URL);
    for (int32_t f : PAGE_FEATURES) context.EnableFeature(f);
    context.AddRef();
    IElementHandler* handler = nullptr;
    PageOutcome outcome;
    if (filter->CreateHtmlFilter(&handler) != static_cast<int32_t>(RESULT_OK) || handler == nullptr) return outcome;
    host::PageResult result = host::FilterPage(handler, &context, PAGE, sizeof PAGE - 1);
    handler->Release();
    outcome.output = result.output;
    outcome.reports = context.Reports().size();
    outcome.references = context.Release();
    return outcome;
}

// Answers whether the scan gave a result (one blocked item when it did).
bool RunScan(CAdBlockingFilter* filter) {
    host::DocumentContext context;
    context.SetPageUrl(PAGE_URL);
    for (int32_t f : SCRIPT_FEATURES) context.EnableFeature(f);
    context.AddRef();
    IScriptScanner* scanner = nullptr;
    if (filter->CreateScriptScanner(&scanner) != static_cast<int32_t>(RESULT_OK) || scanner == nullptr) return false;
    scanner->Initialize(&context, SCRIPT_TYPE_1);
    // In two pieces, as a host hands over a script that arrives in parts.
    scanner->ScanScript(SCRIPT, 12);
    scanner->ScanScript(SCRIPT + 12, static_cast<int32_t>(sizeof SCRIPT - 1 - 12));
    int32_t feature = 0;
    const char* text = nullptr;
    const bool found = scanner->GetScanResult(&feature, &text);
    scanner->Release();
    context.Release();
    return found;
}

int32_t RunRequest(CAdBlockingFilter* filter, const char* path) {
    host::ProxyRequest request("news.example.com", path, "GET");
    request.Options().SetOption(REQUEST_FEATURE_ID, 1);
    host::ProxyConnection connection;
    return filter->FilterRequest(&connection, 0, &request);
}

bool RunLinkQuery(CAdBlockingFilter* filter, std::string* image) {
    host::FilterCommand command(COMMAND_LINK_QUERY);
    command.SetText(PROP_LINK_URL, "http://news.example.com/story.html");
    const bool answered = filter->ExecuteCommand(&command);
    command.Text(PROP_IMAGE_URL, image);
    return answered;
}

int32_t Statistics(CAdBlockingFilter* filter, bool reset) {
    host::FilterCommand command(COMMAND_STATISTICS);
    command.SetNumber(PROP_RESET_COUNT, reset ? 1 : 0);
    filter->ExecuteCommand(&command);
    int32_t count = -1;
    command.Number(PROP_BLOCKED_COUNT, &count);
    return count;
}

TEST(FilterSoak, SixteenThreadsOnOneFilter) {
    testing::TestInstallation install;
    testing::TestRegistry reg(RegistryHeader() + install.InstalledAppsSection() +
                              // The allow entry sorts first too (Wine's registry lists values sorted by name).
                              SiteSection("(Defaults)", "Patterns", {{"/a/ok/", Dword(0)}, {"/ads/", Dword(1)}}) +
                              SiteSection("(Defaults)", "Sizes", {{"468X60", Dword(1)}}));
    const int32_t objectsBefore = g_objectCount.load();
    CAdBlockingFilter* filter = new CAdBlockingFilter();
    filter->AddRef();
    ASSERT_TRUE(filter->Reload());

    // What a quiet run answers; the soak must answer the same every time.
    Statistics(filter, true);
    const PageOutcome page = RunPage(filter);
    ASSERT_GT(page.reports, 0u);
    ASSERT_EQ(page.references, 0);
    ASSERT_TRUE(RunScan(filter));
    ASSERT_EQ(RunRequest(filter, "/ads/ad.gif"), FILTER_ANSWERED);
    ASSERT_EQ(RunRequest(filter, "/a/ok/ads/ad.gif"), FILTER_PASS);
    std::string linkImage;
    ASSERT_TRUE(RunLinkQuery(filter, &linkImage));
    ASSERT_EQ(linkImage, "/ads/banner.gif");
    ASSERT_EQ(Statistics(filter, true), 0);

    std::atomic<long> mismatches{0};
    std::atomic<long> operations{0};
    std::atomic<int> reloads{0};
    for (int round = 0; round < ROUNDS; ++round) {
        std::atomic<int32_t> blocked{0};
        std::atomic<int> waiting{THREADS};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                int32_t lastCount = 0;
                for (int i = 0; i < OPERATIONS; ++i) {
                    ++operations;
                    // One reload per thread and round, at a different moment for each thread.
                    if (i == (t * 7 + round) % OPERATIONS) {
                        if (!filter->Reload()) ++mismatches;
                        ++reloads;
                        continue;
                    }
                    switch ((t + i) % KINDS) {
                    case 0:
                        if (RunRequest(filter, "/ads/ad.gif") != FILTER_ANSWERED) ++mismatches;
                        ++blocked;
                        break;
                    case 1:
                        if (RunRequest(filter, "/a/ok/ads/ad.gif") != FILTER_PASS) ++mismatches;
                        break;
                    case 2: {
                        const PageOutcome outcome = RunPage(filter);
                        if (outcome.output != page.output || outcome.reports != page.reports || outcome.references != 0)
                            ++mismatches;
                        blocked += static_cast<int32_t>(outcome.reports);
                        break;
                    }
                    case 3:
                        if (!RunScan(filter)) ++mismatches;
                        ++blocked;
                        break;
                    case 4: {
                        std::string image;
                        if (!RunLinkQuery(filter, &image) || image != linkImage) ++mismatches;
                        break;
                    }
                    default: {
                        // No reset runs during a round: the count only grows.
                        const int32_t count = Statistics(filter, false);
                        if (count < lastCount) ++mismatches;
                        lastCount = count;
                        break;
                    }
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(Statistics(filter, false), blocked.load()) << "round " << round;
        EXPECT_EQ(Statistics(filter, true), 0) << "round " << round;
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(operations.load(), static_cast<long>(ROUNDS) * THREADS * OPERATIONS);
    EXPECT_EQ(reloads.load(), ROUNDS * THREADS);
    filter->Release();
    EXPECT_EQ(g_objectCount.load(), objectsBefore);
    EXPECT_FALSE(testing::IsModuleMapped(install.File("kvSet.dll")));
}

}  // namespace
}  // namespace vantrel
