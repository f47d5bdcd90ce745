// Elements per second through the HTML filter instance and its handlers, on the shared EasyList set
// with the shared request URLs turned into page elements (script -> SCRIPT src, image -> IMG src,
// subdocument -> IFRAME src, anything else -> A href), and on elements the handlers ignore.
// Every run also reports the heap allocations per element, counted by a replaced operator new.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "html/advertisements.h"
#include "html/html_filter_factory.h"
#include "linear_match_oracle.h"
#include "rules/rule_store.h"

namespace {
// Counts heap allocations through a replaced global operator new while an HTML filter instance
// runs over prebuilt lists of stub elements. Each benchmark builds its list, then RunPage fetches
// the shared rule store, initializes a filter on a stub context, warms it up with one SCRIPT and
// sends every element's start and end in the timed loop. The elements keep their attributes from
// pass to pass, and their flags are cleared before each. This counter covers the whole process, so
// RunPage works with differences of it.
std::atomic<long> g_allocations{0};
}  // namespace

// GCC takes free() on memory from this operator new for a mismatch; here both sides are malloc's.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Relaxed order is enough: the number is only a tally, and no other data is published through
    // it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null without having failed, so a request for 0 bytes asks for 1; a null
    // then means failure and becomes bad_alloc.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vantrel {
namespace {

// A page element without a real document behind it. The name and the parent are borrowed pointers
// and must outlive the element; attribute values are owned.
class BenchElement : public IHtmlElement {
public:
    BenchElement(const char* name, int32_t tagId, BenchElement* parent) : m_name(name), m_tagId(tagId), m_parent(parent) {}
    // Appends without looking for an earlier entry. GetAttribute returns the first match, so a
    // second Set of the same name would have no effect.
    void Set(const char* attribute, std::string value) { m_attributes.emplace_back(attribute, std::move(value)); }
    void Reset() { m_flags = 0; }

    const char* VANTREL_CALL GetName() override { return m_name; }
    int32_t VANTREL_CALL GetTagId() override { return m_tagId; }
    IHtmlElement* VANTREL_CALL GetParent() override { return m_parent; }
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    // The value points into the element's own string and holds until the attributes change. Names
    // compare case-sensitively, and *value is left untouched when the attribute is absent.
    bool VANTREL_CALL GetAttribute(const char* name, const char** value) override {
        for (const auto& a : m_attributes)
            if (a.first == name) {
                *value = a.second.c_str();
                return true;
            }
        return false;
    }
    void VANTREL_CALL Reserved6() override {}
    void VANTREL_CALL Reserved7() override {}
    void VANTREL_CALL Reserved8() override {}
    void VANTREL_CALL Reserved9() override {}
    void VANTREL_CALL Reserved10() override {}
    // Reports 1 but inserts nothing, so the page is the same in every iteration.
    int32_t VANTREL_CALL InsertBefore(const char*, int32_t) override { return 1; }
    // The element stays in the list although 1 is returned, so the next pass can send it again.
    int32_t VANTREL_CALL Remove() override { return 1; }
    void VANTREL_CALL Reserved13() override {}
    uint32_t VANTREL_CALL GetFlags() override { return m_flags; }
    // Bits are only ever added here; Reset is what clears them.
    int32_t VANTREL_CALL SetFlags(uint32_t bits) override {
        m_flags |= bits;
        return 0;
    }
    void VANTREL_CALL Reserved16() override {}
    int32_t VANTREL_CALL NotifyOuterInsert(int32_t) override { return 0; }

private:
    const char* m_name;
    int32_t m_tagId;
    BenchElement* m_parent;
    std::vector<std::pair<std::string, std::string>> m_attributes;
    uint32_t m_flags = 0;
};

class BenchContext : public IDocumentContext {
public:
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    // Any index other than the host's gets the page URL.
    const char* VANTREL_CALL GetPageString(int32_t index) override {
        return index == PAGE_STRING_HOST ? "www.example.com" : "http://www.example.com/news/today.html";
    }
    const char* VANTREL_CALL GetOption(const char*) override { return nullptr; }
    bool VANTREL_CALL IsFeatureEnabled(int32_t) override { return true; }
    const FeatureExceptions* VANTREL_CALL GetFeatureExceptions() override { return &m_exceptions; }
    int32_t VANTREL_CALL ReportBlockedItem(int32_t, int32_t, const char*, const char*) override {
        ++reports;
        return 0;
    }
    long reports = 0;

private:
    FeatureExceptions m_exceptions{};
};

// Built on the first call and shared by all benchmarks, so loading the patterns happens once. A
// null result is kept too: with the pattern file absent, every later call returns null and RunPage
// skips the benchmark.
CAdRuleStore* EasyListStore() {
    static std::unique_ptr<CAdRuleStore> store = [] {
        auto s = std::make_unique<CAdRuleStore>();
        std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> sites;
        // 468 by 60 and 300 by 250 are also the sizes that RequestElements gives to some images
        // and to every iframe.
        sites[DEFAULTS_SITE] = {{{468, 60}, {728, 90}, {300, 250}, {120, 600}},
                                oracle::LoadPatternList(std::string(VANTREL_TEST_DATA) + "/easylist/easylist-patterns.tsv")};
        if (sites[DEFAULTS_SITE].second.empty()) return std::unique_ptr<CAdRuleStore>();
        s->ReplaceAllForTest(sites);
        return s;
    }();
    return store.get();
}

// One BODY with the request URLs as its children, in the file's order.
std::vector<std::unique_ptr<BenchElement>> RequestElements(BenchElement* body) {
    // The elements hold a raw pointer to body, so the caller's body must outlive this vector.
    std::vector<std::unique_ptr<BenchElement>> elements;
    int n = 0;
    for (const oracle::Request& r : oracle::LoadRequests(std::string(VANTREL_TEST_DATA) + "/requests/requests.tsv")) {
        std::unique_ptr<BenchElement> e;
        if (r.type == "script") {
            e.reset(new BenchElement("SCRIPT", TAG_SCRIPT, body));
            e->Set("src", r.url);
        } else if (r.type == "image") {
            e.reset(new BenchElement("IMG", TAG_IMG, body));
            e->Set("src", r.url);
            // n counts images only: the 4th, 8th and 12th get a size, and those between have no
            // width or height at all.
            if (++n % 4 == 0) {
                e->Set("width", "468");
                e->Set("height", "60");
            }
        } else if (r.type == "subdocument") {
            e.reset(new BenchElement("IFRAME", TAG_IFRAME, body));
            e->Set("src", r.url);
            e->Set("width", "300");
            e->Set("height", "250");
        } else {
            e.reset(new BenchElement("A", TAG_A, body));
            e->Set("href", r.url);
        }
        elements.push_back(std::move(e));
    }
    return elements;
}

// Takes the list by reference and sends the same elements again in each iteration, so building
// them costs no measured time.
void RunPage(benchmark::State& state, std::vector<std::unique_ptr<BenchElement>>& elements) {
    CAdRuleStore* store = EasyListStore();
    if (store == nullptr || elements.empty()) {
        state.SkipWithError("test data absent: tests/data/easylist/easylist-patterns.tsv or tests/data/requests/requests.tsv");
        return;
    }
    BenchContext context;
    IElementHandler* filter = NewHtmlFilter(store);
    // Paired with the Release at the end. The early return above comes before the filter exists,
    // so it has nothing to release.
    filter->AddRef();
    filter->Initialize(&context);
    // The first SCRIPT of a page gets the prefix; do that once, outside the measurement.
    BenchElement first("SCRIPT", TAG_SCRIPT, nullptr);
    filter->OnElementStart(&first);
    filter->OnElementEnd(&first);

    long allocations = 0;
    for (auto _ : state) {
        // Read inside the iteration, so allocations made before the loop or between iterations
        // stay out of the sum.
        long before = g_allocations.load(std::memory_order_relaxed);
        for (auto& e : elements) {
            // Without this, flags set in the first pass would still be there in the second, and
            // later iterations could take another path through the handlers.
            e->Reset();
            // Keeps the compiler from dropping a result that nothing else uses.
            benchmark::DoNotOptimize(filter->OnElementStart(e.get()));
            benchmark::DoNotOptimize(filter->OnElementEnd(e.get()));
        }
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    // 10 iterations over 4,096 elements make 40,960; as many allocations would then show as 1.0
    // per element.
    const double processed = static_cast<double>(state.iterations()) * static_cast<double>(elements.size());
    state.SetItemsProcessed(static_cast<int64_t>(processed));
    state.counters["elements/s"] = benchmark::Counter(processed, benchmark::Counter::kIsRate);
    state.counters["allocs/element"] = static_cast<double>(allocations) / processed;
    state.counters["reports/element"] =
        static_cast<double>(context.reports) / (processed + 1.0 /* the first SCRIPT's pass is not counted */);
    filter->Release();
}

void BM_RequestUrlElements(benchmark::State& state) {
    // Declared before the elements that point to it, so it is destroyed after them.
    BenchElement body("BODY", 40, nullptr);
    auto elements = RequestElements(&body);
    RunPage(state, elements);
}
BENCHMARK(BM_RequestUrlElements)->Unit(benchmark::kMicrosecond);

// Elements without any attribute the handlers read: registered (5, 60, OBJECT without data) and not.
void BM_ElementsWithoutUrls(benchmark::State& state) {
    BenchElement body("BODY", 40, nullptr);
    std::vector<std::unique_ptr<BenchElement>> elements;
    const struct {
        const char* name;
        int32_t tag;
    } kinds[] = {{"DIV", 3}, {"P", 5}, {"SPAN", 60}, {"TD", 9}, {"OBJECT", TAG_OBJECT}, {"FORM", TAG_FORM}, {"TR", 41}};
    for (int i = 0; i < 4096; ++i) {
        // The 7 must equal the number of kinds. As 4,096 is 7 * 585 + 1, DIV occurs 586 times and
        // each other kind 585 times.
        const auto& k = kinds[i % 7];
        elements.emplace_back(new BenchElement(k.name, k.tag, &body));
    }
    RunPage(state, elements);
}
BENCHMARK(BM_ElementsWithoutUrls)->Unit(benchmark::kMicrosecond);

// Images whose absolute src matches no rule: the one allocation each is the copy of the URL that
// is trimmed and resolved before the test.
void BM_CleanImages(benchmark::State& state) {
    BenchElement body("BODY", 40, nullptr);
    std::vector<std::unique_ptr<BenchElement>> elements;
    for (int i = 0; i < 4096; ++i) {
        elements.emplace_back(new BenchElement("IMG", TAG_IMG, &body));
        // The number makes each URL distinct within a pass, from photo-0 to photo-4095.
        elements.back()->Set("src", "http://cdn.example.com/static/images/photo-" + std::to_string(i) + ".jpg");
        // 640 by 480 is none of the store's four sizes, so the size does not match either.
        elements.back()->Set("width", "640");
        elements.back()->Set("height", "480");
    }
    RunPage(state, elements);
}
BENCHMARK(BM_CleanImages)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel

// Stands outside the namespaces because it defines main.
BENCHMARK_MAIN();
