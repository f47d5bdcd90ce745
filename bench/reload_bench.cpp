// ReloadRules of data/default-rules.reg (about 100,000 patterns; also the 48,465 EasyList-derived
// defaults of the test data alone) through kvSet.dll and kvVrTrst.dll
// loaded from a fresh installation directory: module loading, the trust check, every registry read
// and the index build of each site. Beside it, the latency of FilterRequest on four threads with
// reloads back to back on a fifth, and without them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_request_host.h"
#include "component/ad_blocking_filter.h"
#include "linear_match_oracle.h"
#include "platform/os.h"
#include "rules/pattern_index.h"
#include "rules/rule_store.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// An installation directory beside a registry file that names it, for the life of the process.
class Installation {
public:
    Installation() {
        char templ[] = "/tmp/vantrel-reload-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
        m_dir = templ;
        const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
        std::string manifest;
        for (const char* name : {"kvSet.dll", "kvVrTrst.dll"}) {
            std::string bytes = ReadFile(bin / name);
            WriteFile(m_dir / name, bytes);
            manifest += Sha256Hex(bytes) + "  " + name + "\n";
        }
        WriteFile(m_dir / "trusted-modules.sha256", manifest);
        const std::string rules = ReadFile(VANTREL_DEFAULT_RULES);
        const std::string header = rules.substr(0, rules.find('\n') + 1) +
                                   "\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps]\r\n\"Tessmar\"=\"" +
                                   m_dir.string() + "\"\r\n\r\n";
        WriteFile(m_dir / "default-rules.reg", header + rules.substr(rules.find('\n') + 1));
        WriteFile(m_dir / "default-rules-changed.reg", WithOneMoreDefault(header + rules.substr(rules.find('\n') + 1)));
        // The example sites alone: what a reload costs besides reading and indexing the defaults.
        WriteFile(m_dir / "example-sites.reg", header + rules.substr(rules.find("[HKEY_LOCAL_MACHINE", rules.find("(Defaults)\\Ads\\Sizes]"))));
        // The 48,465 EasyList-derived defaults alone, the set the rule files held before host rules
        // became two patterns each.
        const std::string easylist = ReadFile(VANTREL_EASYLIST_DEFAULTS);
        WriteFile(m_dir / "easylist-defaults.reg", header + easylist.substr(easylist.find('\n') + 1));
        WriteFile(m_dir / "easylist-defaults-changed.reg",
                  WithOneMoreDefault(header + easylist.substr(easylist.find('\n') + 1)));
        // Dated a minute back, as a registry file is when a reload comes: one just written is
        // compared byte for byte at every open until its times are old enough to be trusted, which
        // BM_ReloadJustWritten measures.
        for (const char* name :
             {"default-rules.reg", "default-rules-changed.reg", "example-sites.reg", "easylist-defaults.reg",
              "easylist-defaults-changed.reg"})
            Age(m_dir / name);
    }
    // The registry text with one more default pattern, first: a reload that alternates between the
    // two must build the defaults' index every time.
    static std::string WithOneMoreDefault(std::string text) {
        const std::string defaultsKey = "\\Sites\\(Defaults)\\Ads\\Patterns]";
        text.insert(text.find('\n', text.find(defaultsKey)) + 1, "\"/vantrel-bench-changed/\"=dword:00000001\r\n");
        return text;
    }
    static void Age(const fs::path& path) {
        std::error_code ignored;
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1), ignored);
    }
    fs::path File(const char* name) const { return m_dir / name; }
    void Use(const char* registry) const { ::setenv("QUORVANE_REGISTRY", (m_dir / registry).c_str(), 1); }
    ~Installation() {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

private:
    fs::path m_dir;
};

const Installation& TheInstallation() {
    static Installation installation;
    return installation;
}

void ReloadDefaults(benchmark::State& state, const char* registry) {
    TheInstallation().Use(registry);
    vantrel::CAdRuleStore store;
    for (auto _ : state) store.ReloadRules();

    const vantrel::SiteRules* defaults = store.FindSite(vantrel::DEFAULTS_SITE);
    if (defaults == nullptr || defaults->patterns.size() < 48000) {
        state.SkipWithError("the default rules were not loaded");
        return;
    }
    state.counters["patterns"] = static_cast<double>(defaults->patterns.size());
    state.counters["sizes"] = static_cast<double>(defaults->sizes.size());
    state.counters["index_bytes"] = static_cast<double>(defaults->index.MemoryBytes());
}
void BM_ReloadDefaultRules(benchmark::State& state) { ReloadDefaults(state, "default-rules.reg"); }
BENCHMARK(BM_ReloadDefaultRules)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Reloads that alternate between the defaults and the defaults with one pattern more, so that each
// one builds the defaults' index, as a reload after a change of the defaults does; the other sites
// keep theirs.
void BM_ReloadChangedDefaults(benchmark::State& state) {
    const Installation& installation = TheInstallation();
    vantrel::CAdRuleStore store;
    bool changed = false;
    for (auto _ : state) {
        changed = !changed;
        installation.Use(changed ? "default-rules-changed.reg" : "default-rules.reg");
        store.ReloadRules();
    }
    const vantrel::SiteRules* defaults = store.FindSite(vantrel::DEFAULTS_SITE);
    if (defaults == nullptr || defaults->patterns.size() < 48000) state.SkipWithError("the default rules were not loaded");
    installation.Use("default-rules.reg");
}
BENCHMARK(BM_ReloadChangedDefaults)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_ReloadEasyListDefaults(benchmark::State& state) { ReloadDefaults(state, "easylist-defaults.reg"); }
BENCHMARK(BM_ReloadEasyListDefaults)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReloadExampleSitesOnly(benchmark::State& state) {
    TheInstallation().Use("example-sites.reg");
    vantrel::CAdRuleStore store;
    for (auto _ : state) store.ReloadRules();
    if (store.FindSite("shop.example.org") == nullptr) state.SkipWithError("the example sites were not loaded");
}
BENCHMARK(BM_ReloadExampleSitesOnly)->Unit(benchmark::kMillisecond);

// A reload right after the registry file was written (a rules install signals the proxy at once):
// each iteration rewrites the file with the same bytes, not timed, then reloads.
void BM_ReloadJustWritten(benchmark::State& state) {
    const Installation& installation = TheInstallation();
    installation.Use("default-rules.reg");
    const std::string text = ReadFile(installation.File("default-rules.reg"));
    vantrel::CAdRuleStore store;
    for (auto _ : state) {
        state.PauseTiming();
        WriteFile(installation.File("just-written.reg"), text);
        installation.Use("just-written.reg");
        state.ResumeTiming();
        store.ReloadRules();
    }
    if (store.FindSite(vantrel::DEFAULTS_SITE) == nullptr) state.SkipWithError("the default rules were not loaded");
    installation.Use("default-rules.reg");
}
BENCHMARK(BM_ReloadJustWritten)->Unit(benchmark::kMillisecond)->Iterations(10);

// The site names under the Sites key, as a reload lists them.
std::vector<std::string> SiteNames() {
    std::vector<std::string> names;
    vantrel::os::RegKey key = nullptr;
    if (vantrel::os::RegOpenKey(vantrel::os::HkeyLocalMachine(),
                                "Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites",
                                vantrel::os::KEY_READ_ACCESS, &key) != vantrel::os::ERR_SUCCESS)
        return names;
    for (uint32_t i = 0;; ++i) {
        char name[300];
        uint32_t length = sizeof name;
        if (vantrel::os::RegEnumKey(key, i, name, &length) != vantrel::os::ERR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    vantrel::os::RegCloseKey(key);
    return names;
}

// The part of BM_ReloadDefaultRules that is the index build: one index built over the patterns of
// every site the reload stored, the defaults among them (range(0) = 1: the defaults alone).
void BM_IndexBuildOfReload(benchmark::State& state) {
    TheInstallation().Use("default-rules.reg");
    vantrel::CAdRuleStore store;
    store.ReloadRules();
    std::vector<const vantrel::CPatternList*> stored;
    if (state.range(0) != 0) {
        if (const vantrel::SiteRules* site = store.FindSite(vantrel::DEFAULTS_SITE)) stored.push_back(&site->patterns);
    } else {
        for (const std::string& name : SiteNames()) {
            std::string folded = name;
            vantrel::ToLowerAscii(folded);
            // FindSite selects by host suffix; only an exact hit is this site's entry.
            const vantrel::SiteRules* site = store.FindSite(folded.c_str());
            if (site != nullptr) stored.push_back(&site->patterns);
        }
    }
    // The lists as a reload hands them to the index.
    std::vector<std::vector<vantrel::AdPattern>> copies(stored.size());
    std::vector<const std::vector<vantrel::AdPattern>*> lists;
    for (size_t i = 0; i < stored.size(); ++i) {
        stored[i]->AppendTo(&copies[i]);
        lists.push_back(&copies[i]);
    }
    if (lists.empty() || lists.size() < (state.range(0) != 0 ? 1u : 700u)) {
        state.SkipWithError("the rules were not loaded");
        return;
    }
    size_t patterns = 0;
    for (const auto* list : lists) patterns += list->size();
    for (auto _ : state) {
        for (const auto* list : lists) {
            vantrel::CPatternIndex index;
            index.Build(*list);
            benchmark::DoNotOptimize(index);
        }
    }
    state.counters["sites"] = static_cast<double>(lists.size());
    state.counters["patterns"] = static_cast<double>(patterns);
}
BENCHMARK(BM_IndexBuildOfReload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// range(1) threads (four, or one) send the request URLs through one filter object's FilterRequest,
// each request timed on its own; with range(0) = 1 another thread reloads the default rules back
// to back meanwhile, each reload with changed defaults. range(2) = 1: over the 48,465 EasyList-derived
// defaults alone instead of the shipped rules.
// Reported: the median, 99th and 99.9th percentile and the longest request, and the reloads done.
void BM_FilterRequestLatency(benchmark::State& state) {
    const bool easyList = state.range(2) != 0;
    const char* const rules = easyList ? "easylist-defaults.reg" : "default-rules.reg";
    const char* const changedRules = easyList ? "easylist-defaults-changed.reg" : "default-rules-changed.reg";
    TheInstallation().Use(rules);
    const std::vector<vantrel::oracle::Request> urls =
        vantrel::oracle::LoadRequests(VANTREL_TEST_DATA "/requests/requests.tsv");
    if (urls.empty()) {
        state.SkipWithError("requests.tsv not found");
        return;
    }
    const int THREADS = static_cast<int>(state.range(1));
    constexpr size_t REQUESTS = 400000;  // per thread, enough for several reloads
    const bool reloading = state.range(0) != 0;
    auto* filter = new vantrel::CAdBlockingFilter();
    filter->AddRef();
    filter->RuleStore()->ReloadRules();

    std::vector<uint32_t> latencies;
    long reloads = 0;
    for (auto _ : state) {
        std::vector<std::vector<uint32_t>> perThread(THREADS);
        std::atomic<int> running{THREADS};
        std::thread reloader;
        if (reloading) {
            // Alternating between the defaults and their changed copy: every reload builds the
            // defaults' index. Only this thread reads the environment meanwhile.
            reloader = std::thread([&] {
                while (running.load() > 0) {
                    TheInstallation().Use(reloads % 2 == 0 ? changedRules : rules);
                    filter->RuleStore()->ReloadRules();
                    ++reloads;
                }
                TheInstallation().Use(rules);
            });
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&, t] {
                vantrel::BenchConnection connection;
                vantrel::BenchRequest request;
                std::vector<uint32_t>& mine = perThread[static_cast<size_t>(t)];
                mine.reserve(REQUESTS);
                size_t i = static_cast<size_t>(t) * 977;
                for (size_t n = 0; n < REQUESTS; ++n) {
                    const vantrel::oracle::Request& u = urls[i++ % urls.size()];
                    request.host = u.host.c_str();
                    request.path = u.path.c_str();
                    const auto start = std::chrono::steady_clock::now();
                    benchmark::DoNotOptimize(filter->FilterRequest(&connection, 0, &request));
                    const auto end = std::chrono::steady_clock::now();
                    mine.push_back(static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
                }
                running.fetch_sub(1);
            });
        }
        for (std::thread& t : threads) t.join();
        if (reloader.joinable()) reloader.join();
        for (const auto& mine : perThread) latencies.insert(latencies.end(), mine.begin(), mine.end());
    }
    filter->Release();

    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return static_cast<double>(latencies[static_cast<size_t>(q * (latencies.size() - 1))]); };
    state.counters["p50_ns"] = at(0.5);
    state.counters["p99_ns"] = at(0.99);
    state.counters["p999_ns"] = at(0.999);
    state.counters["max_us"] = static_cast<double>(latencies.back()) / 1000.0;
    state.counters["reloads"] = static_cast<double>(reloads);
}
BENCHMARK(BM_FilterRequestLatency)
    ->Args({0, 4, 0})
    ->Args({1, 4, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({0, 4, 1})
    ->Args({1, 4, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
