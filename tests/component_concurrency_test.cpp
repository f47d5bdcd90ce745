// Counts under concurrency: objects created and released, references taken and dropped, and items
// blocked from many threads at once lose no update. Meant for the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "component/ad_blocking_filter.h"
#include "component/filter_factory.h"
#include "fake_filter_command.h"
#include "fake_request_host.h"

namespace vantrel {
namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 400;

// All threads start together, so that their work overlaps.
template <class Body>
void RunThreads(Body body) {
    std::atomic<int> waiting{THREADS};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            body(t);
        });
    }
    for (std::thread& t : threads) t.join();
}

TEST(Concurrency, ObjectsAndReferencesFromManyThreads) {
    const int32_t before = g_objectCount.load();
    IObjectFactory* shared = nullptr;
    ASSERT_EQ(CreateFilterFactory(&IID_IObjectBase, &shared), RESULT_OK);
    void* sharedFilter = nullptr;
    ASSERT_EQ(shared->CreateInstance(&IID_IAdFilterControl, &sharedFilter), RESULT_OK);
    IAdFilterControl* filter = static_cast<IAdFilterControl*>(sharedFilter);

    std::atomic<int> failures{0};
    RunThreads([&](int) {
        for (int i = 0; i < 5 * ROUNDS; ++i) {
            IObjectFactory* factory = nullptr;
            if (CreateFilterFactory(&IID_IAdFilterControl, &factory) != RESULT_OK) ++failures;
            void* out = nullptr;
            if (factory->CreateInstance(&IID_IScriptFilterProvider, &out) != RESULT_OK) ++failures;
            static_cast<IScriptFilterProvider*>(out)->Release();
            factory->Release();

            // References through different interfaces of the one shared object.
            void* view = nullptr;
            if (filter->QueryInterface(&IID_IHttpRequestFilter, &view) != RESULT_OK) ++failures;
            static_cast<IHttpRequestFilter*>(view)->AddRef();
            filter->Release();
            static_cast<IHttpRequestFilter*>(view)->Release();
        }
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_objectCount.load(), before + 2);
    // Exactly the creation's reference is left.
    EXPECT_EQ(filter->AddRef(), 2);
    filter->Release();
    EXPECT_EQ(filter->Release(), 0);
    shared->Release();
    EXPECT_EQ(g_objectCount.load(), before);
}

TEST(Concurrency, BlockedCountLosesNoIncrement) {
    CAdBlockingFilter* filter = new CAdBlockingFilter();
    filter->AddRef();
    const std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> rules = {
        {"(defaults)", {{{468, 60}}, {AdPattern{true, "/ads/"}}}},
        {"example.com", {{}, {AdPattern{false, "/ads/ok"}, AdPattern{true, "banner"}}}},
    };
    filter->RuleStore()->ReplaceAllForTest(rules);
    ASSERT_EQ(g_blockedCount.load(), 0);

    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    // Meanwhile a writer replaces the rules with the same rules now and then, and another thread
    // reads the count; neither may disturb the answers or the count. Both are bounded: under Wine
    // every wait for the lock is costly.
    std::thread writer([&] {
        for (int i = 0; i < 20 && !done.load(); ++i) {
            filter->RuleStore()->ReplaceAllForTest(rules);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 200 && !done.load(); ++i) {
            fake::Command stats(COMMAND_STATISTICS);
            filter->ExecuteCommand(&stats);
            std::this_thread::yield();
        }
    });
    RunThreads([&](int t) {
        const std::string link = "http://l/" + std::to_string(t);
        for (int i = 0; i < ROUNDS; ++i) {
            fake::Request request(i % 2 ? "cdn.example.com" : "other.net", "/ads/x.gif", "GET");
            fake::Connection connection;
            if (filter->FilterRequest(&connection, 0, &request) == FILTER_ANSWERED) ++answered;
            fake::Request allowed("www.example.com", "/ads/ok.gif", "GET");
            fake::Connection c2;
            if (filter->FilterRequest(&c2, 0, &allowed) == FILTER_ANSWERED) ++answered;
            filter->RuleStore()->RecordLinkImage(link.c_str(), "page", "image");
            char host[260], image[260];
            filter->RuleStore()->GetLinkImage(link.c_str(), host, 260, image, 260);
            filter->RuleStore()->IsAdSize("", 468, 60);
        }
    });
    done.store(true);
    writer.join();
    reader.join();

    EXPECT_EQ(answered.load(), THREADS * ROUNDS);
    EXPECT_EQ(g_blockedCount.load(), THREADS * ROUNDS);
    filter->Release();
}

}  // namespace
}  // namespace vantrel
