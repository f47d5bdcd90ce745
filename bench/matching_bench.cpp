// IsAdUrl, IsAdText and FilterRequest per call, index build time and memory, and the linear scan,
// on the shared EasyList set with its request URLs and on generated sets of 10 to 100,000 patterns.
// The set is the benchmark's argument: 0 is EasyList, any other number a generated set of that size.
// BM_FilterRequestLatency times each call on its own and reports percentiles of the calls;
// BM_JudgeRequestLatency the same for the request question (IRequestJudge), each request asked with
// its kind, on generated sets with limited patterns among them (set -N: N patterns) and on EasyList
// with EasyPrivacy as the importer converts them, every site included (set -1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/ad_blocking_filter.h"
#include "easylist_import.h"
#include "request_subject.h"
#include "linear_match_oracle.h"
#include "pattern_generator.h"
#include "bench_request_host.h"
#include "rules/rule_store.h"

namespace vantrel {
namespace {

struct RuleSet {
    std::vector<AdPattern> patterns;
    std::vector<gen::Url> urls;
    oracle::Sites sites;  // the patterns as the defaults
    // For the request question: every site (the defaults among them), and each URL's host as the
    // host hands it over and its kind.
    std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> allSites;
    std::vector<std::string> hostFields;
    std::vector<int32_t> kinds;
};

// EasyList and EasyPrivacy through the importer, each value name read as the module reads it.
bool LoadImportedLists(RuleSet* set) {
    std::string lists;
    for (const char* file : {"/easylist/easylist-20260714.txt", "/easyprivacy/easyprivacy-20251031.txt"}) {
        std::ifstream in(std::string(VANTREL_TEST_DATA) + file, std::ios::binary);
        if (!in) return false;
        lists.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        lists += '\n';
    }
    const host::ImportResult result = host::ConvertFilterList(lists);
    for (const host::ImportedSite& site : result.sites) {
        std::vector<AdPattern>& patterns = set->allSites[site.name].second;
        for (const host::ImportedPattern& p : site.patterns) {
            const std::string name = host::FoldAscii(p.Name());
            size_t length = name.size();
            PatternOptions options = OPTIONS_PLAIN;
            SplitOptions(name.c_str(), name.size(), &length, &options);
            patterns.push_back(AdPattern{p.block, name.substr(0, length), options});
        }
        if (site.name == host::kDefaultsSite) set->patterns = patterns;
    }
    return !set->patterns.empty();
}

// Made on first use from one thread; the threaded runs find theirs made by Prepare and only read.
const RuleSet* GetSet(int64_t which) {
    static std::map<int64_t, std::unique_ptr<RuleSet>> sets;
    auto found = sets.find(which);
    if (found != sets.end()) return found->second.get();
    std::unique_ptr<RuleSet>& slot = sets[which];
    auto set = std::make_unique<RuleSet>();
    if (which == 0 || which == -1) {
        if (which == 0) {
            set->patterns = oracle::LoadPatternList(std::string(VANTREL_TEST_DATA) + "/easylist/easylist-patterns.tsv");
        } else if (!LoadImportedLists(set.get())) {
            return nullptr;
        }
        for (const oracle::Request& r :
             oracle::LoadRequests(std::string(VANTREL_TEST_DATA) + "/requests/requests.tsv")) {
            set->urls.push_back(gen::Url{r.host, r.path});
            const int32_t kind = r.type == "script"                     ? REQUEST_KIND_SCRIPT
                                 : r.type == "image"                    ? REQUEST_KIND_IMAGE
                                 : r.type == "xhr" || r.type == "fetch" ? REQUEST_KIND_XMLHTTPREQUEST
                                 : r.type == "subdocument"              ? REQUEST_KIND_SUBDOCUMENT
                                 : r.type == "stylesheet"               ? REQUEST_KIND_STYLESHEET
                                 : r.type == "media"                    ? REQUEST_KIND_MEDIA
                                                                        : REQUEST_KIND_OTHER;
            set->kinds.push_back(kind);
        }
        if (set->patterns.empty() || set->urls.empty()) return nullptr;
    } else {
        const int64_t size = which > 0 ? which : -which;
        set->patterns = gen::UrlLikePatterns(static_cast<uint64_t>(size), static_cast<size_t>(size));
        set->urls = gen::UrlLikeRequests(99, 4096, set->patterns);
        // Limits in about the share the real lists have them: a tenth to third-party requests, one
        // in twenty-five to some kinds.
        gen::Random rng(static_cast<uint64_t>(which) * 7 + 1);
        const PatternOptions limits[] = {static_cast<PatternOptions>(OPTIONS_EVERY_KIND | OPTIONS_THIRD_PARTY),
                                         static_cast<PatternOptions>((1u << REQUEST_KIND_SCRIPT) | OPTIONS_THIRD_PARTY),
                                         static_cast<PatternOptions>(1u << REQUEST_KIND_IMAGE),
                                         static_cast<PatternOptions>(OPTIONS_NEGATION_BASE & ~(1u << REQUEST_KIND_IMAGE))};
        if (which < 0) {
            for (AdPattern& p : set->patterns) {
                if (rng.OneIn(10)) p.options = limits[0];
                else if (rng.OneIn(25)) p.options = limits[1 + rng.Below(3)];
            }
        }
        const int32_t cycle[] = {REQUEST_KIND_SCRIPT, REQUEST_KIND_IMAGE, REQUEST_KIND_XMLHTTPREQUEST, REQUEST_KIND_SCRIPT,
                                 REQUEST_KIND_IMAGE, REQUEST_KIND_SUBDOCUMENT};
        for (size_t k = 0; k < set->urls.size(); ++k) set->kinds.push_back(cycle[k % 6]);
    }
    for (const gen::Url& u : set->urls) set->hostFields.push_back(host::RequestHostField(u.host));
    if (set->allSites.empty()) set->allSites["(defaults)"].second = set->patterns;
    set->sites["(defaults)"] = set->patterns;
    slot = std::move(set);
    return slot.get();
}

void Fill(CAdRuleStore* store, const RuleSet& set) {
    std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> sites;
    sites["(defaults)"].second = set.patterns;
    store->ReplaceAllForTest(sites);
}

const RuleSet* SetOrSkip(benchmark::State& state) {
    const RuleSet* set = GetSet(state.range(0));
    if (set == nullptr) state.SkipWithError("test data absent: tests/data/easylist/easylist-patterns.tsv or tests/data/requests/requests.tsv");
    return set;
}

void Label(benchmark::State& state, const RuleSet& set) {
    state.SetLabel(state.range(0) == 0    ? "easylist"
                   : state.range(0) == -1 ? "easylist+easyprivacy"
                   : state.range(0) < 0   ? "generated, limits"
                                          : "generated");
    state.counters["patterns"] = static_cast<double>(set.patterns.size());
}

void BM_IsAdUrl(benchmark::State& state) {
    const RuleSet* set = SetOrSkip(state);
    if (set == nullptr) return;
    CAdRuleStore store;
    Fill(&store, *set);
    size_t i = 0, matches = 0;
    char buffer[260];
    for (auto _ : state) {
        const gen::Url& u = set->urls[i];
        if (++i == set->urls.size()) i = 0;
        bool bAllow = false;
        matches += store.IsAdUrl(u.host.c_str(), u.path.c_str(), buffer, sizeof buffer, &bAllow);
    }
    benchmark::DoNotOptimize(matches);
    Label(state, *set);
    state.counters["match_rate"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
}

void BM_IsAdText(benchmark::State& state) {
    const RuleSet* set = SetOrSkip(state);
    if (set == nullptr) return;
    CAdRuleStore store;
    Fill(&store, *set);
    size_t i = 0, matches = 0;
    char buffer[1024];
    for (auto _ : state) {
        const gen::Url& u = set->urls[i];
        if (++i == set->urls.size()) i = 0;
        bool bAllow = false;
        matches += store.IsAdText(u.host.c_str(), u.path.data(), static_cast<int>(u.path.size()), buffer,
                                  sizeof buffer, &bAllow);
    }
    benchmark::DoNotOptimize(matches);
    Label(state, *set);
}

void BM_LinearIsAdUrl(benchmark::State& state) {
    const RuleSet* set = SetOrSkip(state);
    if (set == nullptr) return;
    size_t i = 0, matches = 0;
    for (auto _ : state) {
        const gen::Url& u = set->urls[i++ % set->urls.size()];
        matches += oracle::IsAdUrl(set->sites, u.host, u.path).matched;
    }
    benchmark::DoNotOptimize(matches);
    Label(state, *set);
}

void BM_LinearIsAdText(benchmark::State& state) {
    const RuleSet* set = SetOrSkip(state);
    if (set == nullptr) return;
    size_t i = 0, matches = 0;
    for (auto _ : state) {
        const gen::Url& u = set->urls[i++ % set->urls.size()];
        matches += oracle::IsAdText(set->sites, u.host, u.path).matched;
    }
    benchmark::DoNotOptimize(matches);
    Label(state, *set);
}

void BM_BuildIndex(benchmark::State& state) {
    const RuleSet* set = SetOrSkip(state);
    if (set == nullptr) return;
    size_t bytes = 0;
    for (auto _ : state) {
        CPatternIndex index;
        index.Build(set->patterns);
        bytes = index.MemoryBytes();
        benchmark::DoNotOptimize(bytes);
    }
    Label(state, *set);
    state.counters["index_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["bytes_per_pattern"] = static_cast<double>(bytes) / static_cast<double>(set->patterns.size());
}


// One filter object for all threads of a run, as the host shares it.
CAdBlockingFilter* SharedFilter(int64_t which, const RuleSet& set) {
    static std::map<int64_t, CAdBlockingFilter*> filters;  // kept to the end of the process
    static CCriticalSectionLock lock;
    CLockGuard<CCriticalSectionLock> guard(&lock);
    CAdBlockingFilter*& filter = filters[which];
    if (filter == nullptr) {
        filter = new CAdBlockingFilter();
        filter->AddRef();
        filter->RuleStore()->ReplaceAllForTest(set.allSites);
    }
    return filter;
}

void BM_FilterRequest(benchmark::State& state) {
    const RuleSet* set = GetSet(state.range(0));  // made by the first thread's call below
    if (set == nullptr) {
        state.SkipWithError("test data absent: tests/data/easylist/easylist-patterns.tsv or tests/data/requests/requests.tsv");
        return;
    }
    IHttpRequestFilter* filter = SharedFilter(state.range(0), *set);
    BenchConnection connection;
    BenchRequest request;
    size_t i = static_cast<size_t>(state.thread_index()) * 977 % set->urls.size(), answered = 0;
    for (auto _ : state) {
        // Without a division per call: it would cost about as much as a tenth of the call.
        const gen::Url& u = set->urls[i];
        if (++i == set->urls.size()) i = 0;
        request.host = u.host.c_str();
        request.path = u.path.c_str();
        answered += filter->FilterRequest(&connection, 0, &request) == FILTER_ANSWERED;
    }
    benchmark::DoNotOptimize(answered);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (state.thread_index() == 0) {
        Label(state, *set);
        state.counters["answered_rate"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
    }
}

// A cycle counter where there is one (read in a few cycles, unlike the clock), converted with the
// clock's rate over the run.
inline uint64_t Ticks() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_ia32_rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// One call on one thread, each call timed alone: the median and the tail of the calls' times,
// less the cost of reading the counter twice. call(i) makes the call for the URL at i; the URLs
// cycle as in BM_FilterRequest.
template <class Call>
void MeasureLatency(benchmark::State& state, const RuleSet& set, Call call) {
    constexpr size_t MAX_SAMPLES = size_t(1) << 22;
    std::vector<uint32_t> samples;
    samples.reserve(MAX_SAMPLES);
    uint64_t overhead = ~uint64_t(0);
    for (int k = 0; k < 1000; ++k) {
        const uint64_t a = Ticks();
        const uint64_t b = Ticks();
        overhead = std::min(overhead, b - a);
    }
    size_t i = 0, answered = 0;
    const auto clockStart = std::chrono::steady_clock::now();
    const uint64_t tickStart = Ticks();
    for (auto _ : state) {
        const size_t at = i;
        if (++i == set.urls.size()) i = 0;
        const uint64_t before = Ticks();
        answered += call(at);
        const uint64_t took = Ticks() - before;
        if (samples.size() < MAX_SAMPLES) samples.push_back(static_cast<uint32_t>(std::min<uint64_t>(took, 0xFFFFFFFFu)));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
    const double nsPerTick = seconds * 1e9 / static_cast<double>(Ticks() - tickStart);
    benchmark::DoNotOptimize(answered);
    if (samples.empty()) return;
    auto percentile = [&](double p) {
        const size_t k = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
        std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
        const uint64_t ticks = samples[k] > overhead ? samples[k] - overhead : 0;
        return static_cast<double>(ticks) * nsPerTick;
    };
    state.counters["p50_ns"] = percentile(0.50);
    state.counters["p90_ns"] = percentile(0.90);
    state.counters["p99_ns"] = percentile(0.99);
    state.counters["p999_ns"] = percentile(0.999);
    state.counters["answered_rate"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
    Label(state, set);
}

void BM_FilterRequestLatency(benchmark::State& state) {
    const RuleSet* set = SetOrSkip(state);
    if (set == nullptr) return;
    IHttpRequestFilter* filter = SharedFilter(state.range(0), *set);
    BenchConnection connection;
    BenchRequest request;
    MeasureLatency(state, *set, [&](size_t i) {
        request.host = set->urls[i].host.c_str();
        request.path = set->urls[i].path.c_str();
        return filter->FilterRequest(&connection, 0, &request) == FILTER_ANSWERED;
    });
}

// The request question from a page of no site rules of its own, as a third-party request.
void BM_JudgeRequestLatency(benchmark::State& state) {
    const RuleSet* set = SetOrSkip(state);
    if (set == nullptr) return;
    IRequestJudge* judge = SharedFilter(state.range(0), *set);
    char rule[512];
    MeasureLatency(state, *set, [&](size_t i) {
        int32_t length = sizeof rule;
        return judge->JudgeRequest(set->hostFields[i].c_str(), set->urls[i].path.c_str(), set->kinds[i],
                                   "third-party-page.example", 1, rule, &length) == JUDGE_BLOCKED;
    });
}

// Shared sets are built before any timed thread starts.
void Prepare(const benchmark::State& state) {
    const RuleSet* set = GetSet(state.range(0));
    if (set != nullptr) SharedFilter(state.range(0), *set);
}

const int64_t SETS[] = {0, 10, 1000, 10000, 100000};

void Sets(benchmark::internal::Benchmark* b) {
    for (int64_t s : SETS) b->Arg(s);
}

BENCHMARK(BM_IsAdUrl)->Apply(Sets);
BENCHMARK(BM_IsAdText)->Apply(Sets);
BENCHMARK(BM_FilterRequest)->Apply(Sets);
BENCHMARK(BM_FilterRequestLatency)->Arg(-1)->Arg(0)->Arg(10000)->Arg(100000);
BENCHMARK(BM_JudgeRequestLatency)->Arg(-1)->Arg(0)->Arg(-10000)->Arg(-100000)->Arg(100000);
BENCHMARK(BM_FilterRequest)->Arg(0)->Arg(10000)->Setup(Prepare)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_LinearIsAdUrl)->Apply(Sets);
BENCHMARK(BM_LinearIsAdText)->Apply(Sets);
BENCHMARK(BM_BuildIndex)->Apply(Sets)->Arg(-1)->Arg(-100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
