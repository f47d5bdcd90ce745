// The Content-Security-Policy of a page that got the element-hiding style and script: the two
// hashes go exactly where the policy would block the elements, and nowhere else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csp_rewrite.h"

using namespace vantrel::proxy;

namespace {

TEST(CspRewrite, HashesGoWhereThePolicyWouldBlockTheInjectedElements) {
    const InjectedElements both{"'sha256-S'", "'sha256-J'"};
    struct Case {
        const char* policy;
        const char* rewritten;
    } cases[] = {
        // Nothing restricts inline elements: unchanged.
        {"img-src 'self'; frame-ancestors 'none'", "img-src 'self'; frame-ancestors 'none'"},
        {"", ""},
        // 'unsafe-inline' alone already allows them; a hash beside it would switch it off.
        {"default-src 'self' 'unsafe-inline'", "default-src 'self' 'unsafe-inline'"},
        {"style-src 'unsafe-inline'; script-src 'unsafe-inline' https:", "style-src 'unsafe-inline'; script-src 'unsafe-inline' https:"},
        // default-src alone: its own list stays, style-src and script-src copy it with the hash.
        {"default-src 'self'", "default-src 'self'; style-src 'self' 'sha256-S'; script-src 'self' 'sha256-J'"},
        {"default-src 'none'", "default-src 'none'; style-src 'none' 'sha256-S'; script-src 'none' 'sha256-J'"},
        // The directive that decides gets the hash; the other kind's own directive is kept.
        {"script-src 'self'; style-src https://cdn.test", "script-src 'self' 'sha256-J'; style-src https://cdn.test 'sha256-S'"},
        {"default-src 'self'; style-src 'unsafe-inline'", "default-src 'self'; style-src 'unsafe-inline'; script-src 'self' 'sha256-J'"},
        // -elem directives decide for elements; the plain one gets the hash too for older browsers.
        {"style-src-elem 'self'; style-src 'self'", "style-src-elem 'self' 'sha256-S'; style-src 'self' 'sha256-S'"},
        {"style-src-elem 'unsafe-inline'; style-src 'self'", "style-src-elem 'unsafe-inline'; style-src 'self' 'sha256-S'"},
        // Nonces and 'strict-dynamic' keep their meaning; 'unsafe-inline' beside a nonce is void already.
        {"script-src 'nonce-abc' 'strict-dynamic'", "script-src 'nonce-abc' 'strict-dynamic' 'sha256-J'"},
        {"script-src 'unsafe-inline' 'nonce-abc'", "script-src 'unsafe-inline' 'nonce-abc' 'sha256-J'"},
        {"script-src 'unsafe-inline' 'strict-dynamic'", "script-src 'unsafe-inline' 'strict-dynamic' 'sha256-J'"},
        // Names are case-blind; of two directives of a name the first counts.
        {"SCRIPT-SRC 'self'; script-src 'unsafe-inline'", "SCRIPT-SRC 'self' 'sha256-J'; script-src 'unsafe-inline'"},
        // Each policy of the header is enforced alone and gets its own hashes.
        {"default-src 'self', script-src 'unsafe-inline'",
         "default-src 'self'; style-src 'self' 'sha256-S'; script-src 'self' 'sha256-J', script-src 'unsafe-inline'"},
        {"  style-src 'self' ;;  ", "style-src 'self' 'sha256-S'"},
    };
    for (const Case& c : cases) EXPECT_EQ(RewriteCspForInjected(c.policy, both), c.rewritten) << c.policy;

    // Only the element the page got.
    EXPECT_EQ(RewriteCspForInjected("default-src 'self'", {"'sha256-S'", ""}), "default-src 'self'; style-src 'self' 'sha256-S'");
    EXPECT_EQ(RewriteCspForInjected("default-src 'self'", {}), "default-src 'self'");
    // Too large a header is left alone.
    std::string big = "default-src 'self'; img-src " + std::string(kMaxCspLength, 'a');
    EXPECT_EQ(RewriteCspForInjected(big, both), big);
    std::string many;
    for (size_t i = 0; i <= kMaxCspPolicies; ++i) many += (i ? ", " : "") + std::string("default-src 'self'");
    EXPECT_EQ(RewriteCspForInjected(many, both), many);
}

TEST(CspRewrite, EveryPolicyFieldOfAResponseIsRewrittenOnItsOwn) {
    boost::beast::http::fields fields;
    fields.insert("Content-Type", "text/html");
    fields.insert("content-security-policy", "default-src 'self'");
    fields.insert("Content-Security-Policy", "img-src *");
    fields.insert("Content-Security-Policy-Report-Only", "script-src 'none'");
    RewriteCspFields(fields, {"'sha256-S'", "'sha256-J'"});
    std::vector<std::string> got;
    for (const auto& f : fields) got.push_back(std::string(f.name_string()) + ": " + std::string(f.value()));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Content-Type: text/html",
                       "Content-Security-Policy: default-src 'self'; style-src 'self' 'sha256-S'; script-src 'self' 'sha256-J'",
                       "Content-Security-Policy: img-src *",
                       "Content-Security-Policy-Report-Only: script-src 'none' 'sha256-J'"}));
    boost::beast::http::fields untouched;
    untouched.insert("Content-Security-Policy", "default-src 'self'");
    RewriteCspFields(untouched, {});
    EXPECT_EQ(untouched["Content-Security-Policy"], "default-src 'self'");
}

TEST(CspRewrite, HashIsTheBase64OfTheTextsSha256) {
    EXPECT_EQ(CspHashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(CspHashSource("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

}  // namespace
