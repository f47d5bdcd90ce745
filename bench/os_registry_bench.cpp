// The Linux registry file, measured on the shared EasyList defaults (48,465 DWORD values in one key).
// A process reads and parses a file once and keeps it until the file changes; what a reload pays is
// the first open of each key after the settings module is loaded, so both are measured: a first
// open (the file read, its keys found, the opened key's values parsed) and an open of a key already
// parsed.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/os.h"
#include "platform/registry_text.h"

using namespace vantrel;

namespace {

const char kPatterns[] =
    "Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Patterns";
const char kSizes[] = "Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\(Defaults)\\Ads\\Sizes";

void UseSharedDefaults() { ::setenv("QUORVANE_REGISTRY", VANTREL_TEST_DATA "/easylist/easylist-defaults.reg", 1); }

// Two copies of the shared defaults, dated a minute back like any file not just written. Opening a
// key in one after the other finds the cache holding the other file, so every open is a first one.
class TwoCopies {
public:
    TwoCopies() {
        std::ifstream in(VANTREL_TEST_DATA "/easylist/easylist-defaults.reg", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        char templ[] = "/tmp/vantrel-registry-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
        m_dir = templ;
        for (int i = 0; i < 2; ++i) {
            m_path[i] = m_dir + (i == 0 ? "/a.reg" : "/b.reg");
            std::ofstream out(m_path[i], std::ios::binary);
            out << text.str();
            out.close();
            struct timeval old[2];
            ::gettimeofday(&old[0], nullptr);
            old[0].tv_sec -= 60;
            old[1] = old[0];
            ::utimes(m_path[i].c_str(), old);
        }
    }
    ~TwoCopies() {
        for (const std::string& path : m_path) ::unlink(path.c_str());
        ::rmdir(m_dir.c_str());
    }
    void Use(int i) const { ::setenv("QUORVANE_REGISTRY", m_path[i & 1].c_str(), 1); }

private:
    std::string m_dir;
    std::string m_path[2];
};

bool OpenAndClose(const char* path) {
    os::RegKey key = nullptr;
    if (os::RegOpenKey(os::HkeyLocalMachine(), path, os::KEY_READ_ACCESS, &key) != os::ERR_SUCCESS) return false;
    os::RegCloseKey(key);
    return true;
}

// A first open of the key that holds all the values: the file read and its keys found, the key's
// values parsed.
void BM_FirstOpenPatternsKey(benchmark::State& state) {
    TwoCopies copies;
    int turn = 0;
    for (auto _ : state) {
        copies.Use(turn++);
        if (!OpenAndClose(kPatterns)) {
            state.SkipWithError("cannot open the patterns key");
            return;
        }
    }
}
BENCHMARK(BM_FirstOpenPatternsKey)->Unit(benchmark::kMillisecond);

// A first open of a small key of the same file: the file read and its keys found; the other keys'
// values are not parsed.
void BM_FirstOpenSizesKey(benchmark::State& state) {
    TwoCopies copies;
    int turn = 0;
    for (auto _ : state) {
        copies.Use(turn++);
        if (!OpenAndClose(kSizes)) {
            state.SkipWithError("cannot open the sizes key");
            return;
        }
    }
}
BENCHMARK(BM_FirstOpenSizesKey)->Unit(benchmark::kMillisecond);

// The key opened again, the file unchanged.
void BM_OpenPatternsKey(benchmark::State& state) {
    UseSharedDefaults();
    for (auto _ : state) {
        if (!OpenAndClose(kPatterns)) {
            state.SkipWithError("cannot open the patterns key");
            return;
        }
    }
}
BENCHMARK(BM_OpenPatternsKey)->Unit(benchmark::kMicrosecond);

// What a reload does with the key once open: enumerate every value and query it by name.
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

// The parts of a first open, on the text in memory: finding the keys (a walk over every line), and
// one key's values parsed into its table.
std::string SharedDefaultsText() {
    std::ifstream in(VANTREL_TEST_DATA "/easylist/easylist-defaults.reg", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_FindKeys(benchmark::State& state) {
    const std::string text = SharedDefaultsText();
    for (auto _ : state) {
        regtext::KeyedText keyed;
        benchmark::DoNotOptimize(keyed.Load(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FindKeys)->Unit(benchmark::kMillisecond);

void BM_ParsePatternsKey(benchmark::State& state) {
    regtext::KeyedText keyed;
    keyed.Load(SharedDefaultsText());
    const int at = keyed.Find(std::string("HKEY_LOCAL_MACHINE\\") + kPatterns);
    if (at < 0) {
        state.SkipWithError("no patterns key");
        return;
    }
    size_t values = 0;
    for (auto _ : state) {
        regtext::KeySnapshot snapshot;
        keyed.Snapshot(at, &snapshot);
        values = snapshot.values.Count();
    }
    state.counters["values"] = static_cast<double>(values);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
}
BENCHMARK(BM_ParsePatternsKey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
