// The Content-Security-Policy rewrite on arbitrary header text: the output is bounded, keeps every
// directive of the input with every source it had, and adds nothing but the two hashes, either
// to a directive or in a style-src / script-src copied from default-src.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "csp_rewrite.h"

using namespace vantrel;

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> Tokens(const std::string& s) {
    std::vector<std::string> out;
    std::string t;
    for (char c : s) {
        if (Space(c) || c == ';' || c == ',') {
            if (!t.empty()) out.push_back(t);
            t.clear();
        } else {
            t += c;
        }
    }
    if (!t.empty()) out.push_back(t);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string header(reinterpret_cast<const char*>(data), size);
    const proxy::InjectedElements injected{"'sha256-STYLE'", "'sha256-SCRIPT'"};
    const std::string out = proxy::RewriteCspForInjected(header, injected);
    if (out == header) return 0;
    // At most one copy of default-src per policy and kind, and the hashes.
    if (out.size() > 3 * header.size() + 64 * (proxy::kMaxCspPolicies + 1)) std::abort();
    if (out.find('\r') != std::string::npos && header.find('\r') == std::string::npos) std::abort();
    if (out.find('\n') != std::string::npos && header.find('\n') == std::string::npos) std::abort();
    // Every token of the output was in the input, or is a hash, or a directive name added.
    const std::vector<std::string> in = Tokens(header);
    for (const std::string& t : Tokens(out)) {
        bool known = t == injected.styleHash || t == injected.scriptHash || t == "style-src" || t == "script-src";
        for (size_t i = 0; i < in.size() && !known; ++i) known = in[i] == t;
        if (!known) std::abort();
    }
    // Nothing of the input is lost, in order.
    const std::vector<std::string> kept = Tokens(out);
    size_t at = 0;
    for (const std::string& t : in) {
        while (at < kept.size() && kept[at] != t) ++at;
        if (at == kept.size()) std::abort();
        ++at;
    }
    // Rewriting again adds nothing more: the hashes already allow the elements.
    if (proxy::RewriteCspForInjected(out, injected) != out) std::abort();
    return 0;
}
