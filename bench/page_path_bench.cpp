// The page path against lexbor's own parse of the same page, side by side in one run: each iteration
// parses the page with lexbor alone (into one document, cleaned and reused as the decomposer's
// are), then filters it through the host's decomposer and the module's HTML filter over the
// EasyList rules, and through the decomposer alone (no handler), each timed on its own. Pages:
// the news example repeated to 2.5 MB, a page of blocks nested 300 deep (480 open elements with
// the implied TBODYs, under the bound of 512) with formatting and tables in the manner of the
// html5lib tree-construction inputs, a page of 50,000 links, and the 100 KB page of the proxy's
// latency benchmark (what the proxy adds to it is mostly this parse).
#include <benchmark/benchmark.h>
#include <lexbor/html/html.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "component/ad_blocking_filter.h"
#include "csp_rewrite.h"
#include "element_hiding.h"
#include "host_objects.h"
#include "html_decomposer.h"
#include "linear_match_oracle.h"
#include "proxy/test_pages.h"
#include "rules/rule_store.h"

using namespace vantrel;
using namespace vantrel::host;

namespace {

std::string NewsPage(size_t size) {
    std::ifstream in(VANTREL_EXAMPLES_DIR "/news.html", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string page = ss.str();
    const size_t b = page.find("<div id=\"masthead\">"), e = page.find("</body>");
    const std::string unit = b == std::string::npos || e == std::string::npos ? page : page.substr(b, e - b);
    std::string out = "<!DOCTYPE html><html><head><title>t</title></head><body>";
    while (out.size() + unit.size() <= size) out += unit;
    return out + "</body></html>";
}

std::string DeepPage() {
    std::string block;
    for (int i = 0; i < 300; ++i) {
        switch (i % 5) {
            case 0: block += "<div class=d" + std::to_string(i) + ">"; break;
            case 1: block += "<span><b>t</b>"; break;
            case 2: block += "<table><tr><td>"; break;
            case 3: block += "<i><a href=\"/n/" + std::to_string(i) + ".html\">x</a>"; break;
            default: block += "<p>text "; break;
        }
    }
    block += "<img src=\"http://ad.doubleclick.net/ad/x\" width=468 height=60>";
    for (int i = 299; i >= 0; --i) {
        switch (i % 5) {
            case 0: block += "</div>"; break;
            case 1: block += "</span>"; break;
            case 2: block += "</td></tr></table>"; break;
            case 3: block += "</i>"; break;
            default: block += "</p>"; break;
        }
    }
    std::string out = "<!DOCTYPE html><html><body>";
    while (out.size() < (1u << 20)) out += block;
    return out + "</body></html>";
}

std::string LinksPage() {
    std::string out = "<!DOCTYPE html><html><body>";
    for (int i = 0; i < 50000; ++i) {
        out += "<a href=\"http://site" + std::to_string(i % 97) + ".example.com/path/" + std::to_string(i) +
               ".html\">link " + std::to_string(i) + "</a>\n";
    }
    return out + "</body></html>";
}

CAdBlockingFilter* EasyListFilter() {
    static CAdBlockingFilter* filter = [] {
        auto* f = new CAdBlockingFilter();
        f->AddRef();
        std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>> sites;
        sites[DEFAULTS_SITE] = {{{468, 60}, {728, 90}, {300, 250}, {120, 600}},
                                oracle::LoadPatternList(VANTREL_TEST_DATA "/easylist/easylist-patterns.tsv")};
        f->RuleStore()->ReplaceAllForTest(sites);
        return f;
    }();
    return filter;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A document of the news site with the features the proxy gives its pages, held by the caller.
void AsNewsPage(DocumentContext* context) {
    context->SetPageUrl("http://news.example.com/today/index.html");
    for (int32_t f : {304, 305, 307, 308}) context->EnableFeature(f);
    context->AddRef();
}

// The four pages of the benchmarks below, by their argument.
std::string BenchPage(int64_t which) {
    switch (which) {
        case 0: return NewsPage(2500000);
        case 1: return DeepPage();
        case 2: return LinksPage();
        default: return testing::LongTestPage();
    }
}

void BM_PagePathBesideLexbor(benchmark::State& state) {
    const std::string page = BenchPage(state.range(0));
    IHtmlFilterProvider* provider = EasyListFilter();
    double parseSeconds = 0, filterSeconds = 0, decomposerSeconds = 0;
    size_t elements = 0;
    lxb_html_document_t* document = lxb_html_document_create();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (lxb_html_document_parse(document, reinterpret_cast<const lxb_char_t*>(page.data()), page.size()) !=
            LXB_STATUS_OK)
            state.SkipWithError("lexbor failed");
        const auto t1 = std::chrono::steady_clock::now();

        DocumentContext context;
        AsNewsPage(&context);
        IElementHandler* handler = nullptr;
        provider->CreateHtmlFilter(&handler);
        PageResult r = FilterPage(handler, &context, page.data(), page.size());
        handler->Release();
        context.Release();
        const auto t2 = std::chrono::steady_clock::now();
        if (!r.filtered) state.SkipWithError(r.note.c_str());
        elements = r.elements;
        benchmark::DoNotOptimize(r.output.data());
        // The decomposer alone: parse, positions, walk and output, with no handler to call.
        PageResult bare = FilterPage(nullptr, nullptr, page.data(), page.size());
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bare.output.data());
        parseSeconds += Seconds(t0, t1);
        filterSeconds += Seconds(t1, t2);
        decomposerSeconds += Seconds(t2, t3);
    }
    lxb_html_document_destroy(document);
    const double n = static_cast<double>(state.iterations());
    const char* const labels[] = {"news 2.5 MB", "nested 300 deep", "50,000 links", "the proxy benchmark's 100 KB page"};
    state.SetLabel(labels[state.range(0)]);
    state.counters["bytes"] = static_cast<double>(page.size());
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["lexbor_ms"] = parseSeconds / n * 1e3;
    state.counters["filter_ms"] = filterSeconds / n * 1e3;
    state.counters["decomposer_ms"] = decomposerSeconds / n * 1e3;
    state.counters["ratio"] = filterSeconds / parseSeconds;
    state.counters["decomposer_ratio"] = decomposerSeconds / parseSeconds;
}
BENCHMARK(BM_PagePathBesideLexbor)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const ElementHidingStore& EasyListHiding() {
    static const ElementHidingStore store = [] {
        std::ifstream in(VANTREL_TEST_DATA "/easylist/easylist-20260714.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return BuildElementHiding({ss.str()});
    }();
    return store;
}

// The same page through the page path without and with element hiding (EasyList's cosmetic rules:
// the classes and ids collected in the walk, the page's style and script, and their two CSP
// hashes, as the proxy makes them), each timed on its own in every iteration.
void BM_ElementHidingBesideThePagePath(benchmark::State& state) {
    const std::string page = BenchPage(state.range(0));
    IHtmlFilterProvider* provider = EasyListFilter();
    const ElementHidingStore& hiding = EasyListHiding();
    double plainSeconds = 0, hidingSeconds = 0;
    size_t selectors = 0, injected = 0;
    auto run = [&](bool withHiding) {
        DocumentContext context;
        AsNewsPage(&context);
        IElementHandler* handler = nullptr;
        provider->CreateHtmlFilter(&handler);
        BodyTextHook hook;
        if (withHiding)
            hook = [&](const std::vector<std::string_view>& classes, const std::vector<std::string_view>& ids) {
                ElementHidingPage p = hiding.ForPage("news.example.com", classes, ids);
                benchmark::DoNotOptimize(proxy::CspHashSource(p.style));
                benchmark::DoNotOptimize(proxy::CspHashSource(p.script));
                selectors = p.selectors;
                std::string html = p.Html();
                injected = html.size();
                return html;
            };
        PageResult r = FilterPage(handler, &context, page.data(), page.size(), PageLimits(), nullptr, hook);
        handler->Release();
        context.Release();
        if (!r.filtered) state.SkipWithError(r.note.c_str());
        benchmark::DoNotOptimize(r.output.data());
    };
    // In turns, so that neither side always runs on the caches the other warmed.
    bool hidingFirst = false;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run(hidingFirst);
        const auto t1 = std::chrono::steady_clock::now();
        run(!hidingFirst);
        const auto t2 = std::chrono::steady_clock::now();
        (hidingFirst ? hidingSeconds : plainSeconds) += Seconds(t0, t1);
        (hidingFirst ? plainSeconds : hidingSeconds) += Seconds(t1, t2);
        hidingFirst = !hidingFirst;
    }
    const double n = static_cast<double>(state.iterations());
    const char* const labels[] = {"news 2.5 MB", "nested 300 deep", "50,000 links", "the proxy benchmark's 100 KB page"};
    state.SetLabel(labels[state.range(0)]);
    state.counters["plain_ms"] = plainSeconds / n * 1e3;
    state.counters["hiding_ms"] = hidingSeconds / n * 1e3;
    state.counters["extra"] = hidingSeconds / plainSeconds - 1;
    state.counters["selectors"] = static_cast<double>(selectors);
    state.counters["injected_bytes"] = static_cast<double>(injected);
}
BENCHMARK(BM_ElementHidingBesideThePagePath)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The page's part alone on the 100 KB page's classes: the store's answer and the two hashes.
void BM_ElementHidingForOnePage(benchmark::State& state) {
    const ElementHidingStore& hiding = EasyListHiding();
    const std::vector<std::string_view> classes = {"article", "content", "adsbygoogle", "sidebar", "ad-box", "nav"};
    const std::vector<std::string_view> ids = {"main", "header", "top-ad"};
    for (auto _ : state) {
        ElementHidingPage p = hiding.ForPage("www.news.example.com", classes, ids);
        benchmark::DoNotOptimize(proxy::CspHashSource(p.style));
        benchmark::DoNotOptimize(proxy::CspHashSource(p.script));
    }
}
BENCHMARK(BM_ElementHidingForOnePage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
