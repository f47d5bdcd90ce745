// Time of the host's page path (bound checks, parse, element walk, output) against page size, up
// to the 4 MiB bound, for an ordinary page and for the shapes that make HTML parsers slow: deep
// nesting just under the depth bound, misnested formatting elements, unclosed paragraphs and tags
// with nearly as many attributes as the bound allows.
// Each family reports its fitted complexity; bytes_per_second should stay flat across sizes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "html_decomposer.h"
#include "host_objects.h"

using namespace vantrel;
using namespace vantrel::host;

namespace {

// Touches every element the way the filter instance does at least: name, id and one attribute.
class ReadingHandler final : public IElementHandler {
public:
    size_t seen = 0;
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        *out = nullptr;
        return RESULT_NO_INTERFACE;
    }
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    int32_t VANTREL_CALL Initialize(IDocumentContext*) override { return 0; }
    int32_t VANTREL_CALL OnElementStart(IHtmlElement* e) override {
        const char* v = nullptr;
        seen += std::strlen(e->GetName()) + static_cast<size_t>(e->GetTagId()) + (e->GetAttribute("src", &v) ? 1 : 0);
        return 0;
    }
    int32_t VANTREL_CALL OnElementEnd(IHtmlElement*) override { return 0; }
    int32_t VANTREL_CALL GetDocumentPrefix(char* b, int32_t* n) override { return *n = 0, b[0] = 0, 0; }
    int32_t VANTREL_CALL GetDocumentSuffix(char* b, int32_t* n) override { return *n = 0, b[0] = 0, 0; }
    void VANTREL_CALL Reserved(int32_t, int32_t) override {}
};

std::string NewsBody() {
    std::ifstream in(VANTREL_EXAMPLES_DIR "/news.html", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string page = ss.str();
    size_t b = page.find("<div id=\"masthead\">"), e = page.find("</body>");
    return b == std::string::npos || e == std::string::npos ? page : page.substr(b, e - b);
}

std::string Repeat(const std::string& head, const std::string& unit, size_t size) {
    std::string page = head;
    while (page.size() + unit.size() <= size) page += unit;
    return page;
}

std::string Page(int shape, size_t size) {
    switch (shape) {
        case 0: return Repeat("<!DOCTYPE html><html><head><title>t</title></head><body>", NewsBody(), size);
        case 1: {
            std::string deep;
            for (int i = 0; i < 500; ++i) deep += "<div>";
            deep += "x";
            for (int i = 0; i < 500; ++i) deep += "</div>";
            return Repeat("<body>", deep, size);
        }
        case 2: return Repeat("<body>", "<b><i>bold</b> italic</i><p>", size);
        case 3: return Repeat("<body>", "<p>An unclosed paragraph with <a href=/x>a link</a>\n", size);
        default: {
            std::string tag = "<span";
            for (int i = 0; i < 250; ++i) tag += " data-a" + std::to_string(i) + "=v";
            return Repeat("<body>", tag + ">x</span>", size);
        }
    }
}

void BM_FilterPage(benchmark::State& state) {
    std::string page = Page(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
    DocumentContext context;
    size_t elements = 0;
    for (auto _ : state) {
        ReadingHandler handler;
        PageResult r = FilterPage(&handler, &context, page.data(), page.size());
        if (!r.filtered) state.SkipWithError(r.note.c_str());
        elements = r.elements;
        benchmark::DoNotOptimize(r.output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    state.SetComplexityN(static_cast<int64_t>(page.size()));
    state.counters["elements"] = static_cast<double>(elements);
}

// A page past the size bound costs only the size test.
void BM_PagePastTheBound(benchmark::State& state) {
    std::string page = Page(0, (4u << 20) + 4096);
    DocumentContext context;
    for (auto _ : state) {
        PageResult r = FilterPage(nullptr, &context, page.data(), page.size());
        benchmark::DoNotOptimize(r.output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void Sizes(benchmark::internal::Benchmark* b, int shape) {
    for (int64_t size : {64 << 10, 256 << 10, 1 << 20, 4 << 20}) b->Args({shape, size});
}

}  // namespace

BENCHMARK(BM_FilterPage)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 0); })->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)->Name("news_page");
BENCHMARK(BM_FilterPage)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 1); })->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)->Name("nesting_500_deep");
BENCHMARK(BM_FilterPage)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 2); })->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)->Name("misnested_formatting");
BENCHMARK(BM_FilterPage)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 3); })->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)->Name("unclosed_paragraphs");
BENCHMARK(BM_FilterPage)->Apply([](benchmark::internal::Benchmark* b) { Sizes(b, 4); })->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)->Name("attributes_250_per_tag");
BENCHMARK(BM_PagePastTheBound)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
