// The Linux registry file: every key open reads and parses the whole file, so its cost is paid by
// every registry read of a reload. Measured on the shared EasyList defaults (48,465 DWORD values).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "platform/os.h"

using namespace vantrel;

namespace {

const char kPatterns[] =
    "Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Patterns";
const char kSizes[] = "Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Sizes";

void UseSharedDefaults() { ::setenv("QUORVANE_REGISTRY", VANTREL_TEST_DATA "/easylist/easylist-defaults.reg", 1); }

// Opening the key that holds all the values: the whole file parsed, the key's values kept.
void BM_OpenPatternsKey(benchmark::State& state) {
    UseSharedDefaults();
    for (auto _ : state) {
        os::RegKey key = nullptr;
        if (os::RegOpenKey(os::HkeyLocalMachine(), kPatterns, os::KEY_READ_ACCESS, &key) != os::ERR_SUCCESS) {
            state.SkipWithError("cannot open the patterns key");
            return;
        }
        os::RegCloseKey(key);
    }
}
BENCHMARK(BM_OpenPatternsKey)->Unit(benchmark::kMillisecond);

// Opening a small key of the same file: the whole file is still read, other keys' values skipped.
void BM_OpenSizesKey(benchmark::State& state) {
    UseSharedDefaults();
    for (auto _ : state) {
        os::RegKey key = nullptr;
        if (os::RegOpenKey(os::HkeyLocalMachine(), kSizes, os::KEY_READ_ACCESS, &key) != os::ERR_SUCCESS) {
            state.SkipWithError("cannot open the sizes key");
            return;
        }
        os::RegCloseKey(key);
    }
}
BENCHMARK(BM_OpenSizesKey)->Unit(benchmark::kMillisecond);

// What a reload does with the key: open, then enumerate every value and query it by name.
void BM_EnumerateAndQueryPatterns(benchmark::State& state) {
    UseSharedDefaults();
    int64_t values = 0;
    for (auto _ : state) {
        os::RegKey key = nullptr;
        if (os::RegOpenKey(os::HkeyLocalMachine(), kPatterns, os::KEY_READ_ACCESS, &key) != os::ERR_SUCCESS) {
            state.SkipWithError("cannot open the patterns key");
            return;
        }
        for (uint32_t i = 0;; ++i) {
            char name[300];
            uint32_t length = sizeof name;
            if (os::RegEnumValue(key, i, name, &length) != os::ERR_SUCCESS) break;
            uint32_t data = 0;
            uint32_t size = sizeof data;
            os::RegQueryValue(key, name, nullptr, reinterpret_cast<uint8_t*>(&data), &size);
            benchmark::DoNotOptimize(data);
            ++values;
        }
        os::RegCloseKey(key);
    }
    state.SetItemsProcessed(values);
}
BENCHMARK(BM_EnumerateAndQueryPatterns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
