// Publishing a new rule set: tests that overlap the reading of one are answered from the set
// before it without waiting, the new set is seen by every test once the publisher returns,
// publishers run one at a time, and readers on many threads only ever see whole sets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_document_context.h"
#include "fake_settings_manager.h"
#include "rules/rule_store.h"
#include "script/script_scanner.h"
#include "script/script_scanner_factory.h"
#include "vantrel/abi.h"

namespace vantrel {
namespace {

using Sites = std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>>;

// Bounds every wait of these tests, so that a store that makes readers wait fails instead of hanging.
constexpr auto PATIENCE = std::chrono::seconds(20);

// A settings manager whose first OpenKey holds its caller until Release() is called; it has no keys.
class HeldManager : public testing::EmptySettingsManager {
public:
    ResultCode VANTREL_CALL OpenKey(const char* path, ISettingsKey** out) override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_bEntered) {
                m_bEntered = true;
                m_changed.notify_all();
                m_changed.wait_for(lock, PATIENCE, [this] { return m_bReleased; });
            }
        }
        return EmptySettingsManager::OpenKey(path, out);
    }

    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, PATIENCE, [this] { return m_bEntered; });
    }
    void ReleaseHeld() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bEntered = false;
    bool m_bReleased = false;
};

std::string UrlAnswer(CAdRuleStore& store, const char* host, const char* path) {
    char pattern[260] = {};
    bool allow = false;
    return store.IsAdUrl(host, path, pattern, sizeof pattern, &allow) ? pattern : "(none)";
}

std::string TextAnswer(CAdRuleStore& store, const std::string& text) {
    char pattern[260] = {};
    bool allow = false;
    return store.IsAdText("x", text.data(), static_cast<int>(text.size()), pattern, sizeof pattern, &allow) ? pattern
                                                                                                            : "(none)";
}

// The script scanner's answer for one text, with both checks on.
std::string ScanAnswer(CAdRuleStore& store, const std::string& text) {
    testing::FakeDocumentContext context;
    context.pageHost = "x";
    context.features = {102, 103};
    IScriptScanner* scanner = NewScriptScanner(&store);
    scanner->AddRef();
    scanner->Initialize(&context, SCRIPT_TYPE_1);
    scanner->ScanScript(text.data(), static_cast<int32_t>(text.size()));
    int32_t feature = 0;
    const char* result = nullptr;
    const std::string answer = scanner->GetScanResult(&feature, &result) ? result : "(none)";
    scanner->Release();
    return answer;
}

TEST(RulePublication, TestsDuringTheReadingAreAnsweredFromTheSetBefore) {
    CAdRuleStore store;
    store.ReplaceAllForTest({{DEFAULTS_SITE, {{{468, 60}}, {{true, "/old/"}}}}});

    HeldManager held;
    std::thread reader([&] { store.LoadSite("new.example", &held); });
    ASSERT_TRUE(held.WaitEntered());

    // The publisher is in the middle of reading; every kind of test must still answer, at once,
    // from the set before. A store that held its lock while reading would keep them waiting.
    auto during = std::async(std::launch::async, [&] {
        return UrlAnswer(store, "a.new.example", "/old/1") + " " + TextAnswer(store, "/old/2") + " " +
               (store.IsAdSize("", 468, 60) ? "468x60" : "-") + " " + ScanAnswer(store, "u='/old/3'") + " " +
               (store.FindSite("new.example") == nullptr ? "unseen" : "seen");
    });
    const bool answered = during.wait_for(PATIENCE) == std::future_status::ready;

    // A second publisher that starts now must wait for the first: if both worked from the set
    // before, the one that published last would drop the other's site.
    std::thread second([&] { store.ReplaceSite("other.example", {}, {{true, "/other/"}}); });
    held.ReleaseHeld();
    reader.join();
    second.join();
    ASSERT_TRUE(answered) << "a test waited for the publisher's reading";
    EXPECT_EQ(during.get(), "/old/ /old/ 468x60 \"/old/\" unseen");

    // Both publications are seen once their publishers have returned.
    EXPECT_NE(store.FindSite("new.example"), nullptr);
    EXPECT_EQ(UrlAnswer(store, "other.example", "/other/x"), "/other/");
    EXPECT_EQ(UrlAnswer(store, "new.example", "/old/x"), "/old/");
}

// Two rule sets, each a few thousand patterns, published in turn while eight threads ask every kind
// of test. Each answer must come from one whole set: A's or B's, never a mixture or neither.
TEST(RulePublication, ReadersOnEightThreadsSeeOnlyWholeSets) {
    auto makeSet = [](char tag) {
        std::vector<AdPattern> defaults;
        for (int i = 0; i < 2000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/filler-%c-%04d/", tag, i);
            defaults.push_back({true, name});
        }
        defaults.push_back({true, std::string("/probe-") + tag});
        Sites sites;
        const int width = tag == 'a' ? 468 : 728;
        sites[DEFAULTS_SITE] = {{{width, 60}}, defaults};
        sites["x"] = {{}, {{true, std::string("/site-") + tag}}};
        return sites;
    };
    const Sites setA = makeSet('a');
    const Sites setB = makeSet('b');
    CAdRuleStore store;
    store.ReplaceAllForTest(setA);

    std::atomic<bool> done{false};
    std::atomic<int> running{0};
    std::atomic<long> seenA{0}, seenB{0}, mixed{0};
    std::mutex firstMutex;
    std::string first;
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            running.fetch_add(1);
            for (long round = 0; !done.load() || round < 20; ++round) {
                // One answer that names the set it came from, by test kind in turn.
                std::string answer;
                switch ((round + t) % 4) {
                    case 0: answer = UrlAnswer(store, "x", "/probe-a/probe-b/site-a/site-b"); break;
                    case 1: answer = TextAnswer(store, "/probe-a"); break;
                    case 2: answer = ScanAnswer(store, "u='/probe-a/probe-b'"); break;
                    default: answer = store.IsAdSize("", 468, 60) ? "/site-a" : "/site-b"; break;
                }
                const bool a = answer == "/site-a" || answer == "/probe-a" || answer == "\"/probe-a\"";
                const bool b = answer == "/site-b" || answer == "(none)" || answer == "\"/probe-b\"";
                if (a) {
                    seenA.fetch_add(1);
                } else if (b) {
                    seenB.fetch_add(1);
                } else {
                    mixed.fetch_add(1);
                    std::lock_guard<std::mutex> hold(firstMutex);
                    if (first.empty()) first = answer;
                }
            }
        });
    }
    // On a loaded machine the threads may start only after every publication: then none sees B.
    while (running.load() < 8) std::this_thread::yield();
    for (int i = 0; i < 40; ++i) store.ReplaceAllForTest(i % 2 == 0 ? setB : setA);
    done.store(true);
    for (std::thread& reader : readers) reader.join();

    EXPECT_EQ(mixed.load(), 0) << "first answer from no whole set: " << first;
    EXPECT_GT(seenA.load(), 0);
    EXPECT_GT(seenB.load(), 0);
}

}  // namespace
}  // namespace vantrel
