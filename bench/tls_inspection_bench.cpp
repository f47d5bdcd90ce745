// HTTPS inspection costs: a leaf from the cache against a freshly signed one.
#include <atomic>
#include <string>

#include <benchmark/benchmark.h>

#include "certificate_builder.h"
#include "leaf_minter.h"

namespace {

using namespace vantrel::tls;

LocalCa BenchCa() {
    LocalCa ca;
    std::string error;
    ca.key = MakeEcKey(&error);
    CertificateSpec spec;
    spec.common_name = "bench CA";
    // A raw pointer into ca, which keeps ownership, so the key has to exist before this line.
    spec.subject_key = ca.key.get();
    spec.not_before = std::time(nullptr) - 3600;
    // Counted from the backdated start, so it falls 3650 days less one hour from now.
    spec.not_after = spec.not_before + 3650L * 24 * 3600;
    spec.is_ca = true;
    ca.cert = MakeCertificate(spec, &error);
    return ca;
}

void BM_LeafCached(benchmark::State& state) {
    LeafMinter minter(BenchCa());
    std::string error;
    // Requested once before timing, so the first signing stays out of the loop.
    minter.Leaf("cached.bench.test", &error);
    for (auto _ : state) benchmark::DoNotOptimize(minter.Leaf("cached.bench.test", &error));
}
BENCHMARK(BM_LeafCached);

void BM_LeafMinted(benchmark::State& state) {
    LeafMinter minter(BenchCa());
    std::string error;
    size_t i = 0;
    // Names run n0, n1, n2 without repeating for this minter, so no earlier leaf fits; building
    // the string is timed too.
    for (auto _ : state) benchmark::DoNotOptimize(minter.Leaf("n" + std::to_string(i++) + ".bench.test", &error));
}
BENCHMARK(BM_LeafMinted);

}  // namespace

BENCHMARK_MAIN();
