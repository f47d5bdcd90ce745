// ReloadRules of data/default-rules.reg (about 48,500 patterns) through kvSet.dll and kvVrTrst.dll
// loaded from a fresh installation directory: module loading, the trust check, every registry read
// and the index build of each site.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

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
        // The example sites alone: what a reload costs besides reading and indexing the defaults.
        WriteFile(m_dir / "example-sites.reg", header + rules.substr(rules.find("[HKEY_LOCAL_MACHINE", rules.find("(Defaults)\\Ads\\Sizes]"))));
    }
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

void BM_ReloadDefaultRules(benchmark::State& state) {
    TheInstallation().Use("default-rules.reg");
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
BENCHMARK(BM_ReloadDefaultRules)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReloadExampleSitesOnly(benchmark::State& state) {
    TheInstallation().Use("example-sites.reg");
    vantrel::CAdRuleStore store;
    for (auto _ : state) store.ReloadRules();
    if (store.FindSite("shop.example.org") == nullptr) state.SkipWithError("the example sites were not loaded");
}
BENCHMARK(BM_ReloadExampleSitesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
