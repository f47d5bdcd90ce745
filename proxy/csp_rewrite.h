// The Content-Security-Policy of a page the proxy has put its element-hiding style and script
// into: the two elements' hashes are added where the policy would block them, and nothing else
// changes, so the policy never allows more than it did, apart from those two texts.
//
// Per policy of the header (policies are separated by commas, directives by semicolons; of two
// directives of one name the first counts, as in browsers), for the style (the script likewise,
// with script-src):
//   - no style-src-elem, style-src or default-src: inline styles are allowed; nothing to do;
//   - the directive that decides ('unsafe-inline' without any nonce or hash, and for scripts
//     without 'strict-dynamic') already allows inline elements: untouched, since a hash beside
//     'unsafe-inline' would make browsers ignore 'unsafe-inline' and block the page's own ones;
//   - otherwise the hash goes at the end of style-src-elem and of style-src where they are
//     present and block; when style-src is absent and default-src blocks, a style-src with
//     default-src's sources and the hash is added (default-src's own list is never touched, so
//     images, fonts and the rest keep exactly their policy). Beside 'none' the hash alone
//     counts, beside nonces or 'strict-dynamic' it allows just that element: the policy keeps
//     its meaning for everything else.
// A header of more than kMaxCspLength bytes or kMaxCspPolicies policies is left as it is (the
// page then loses its hiding, not its protection). A <meta http-equiv> policy in the page's head is
// not rewritten: it holds only for what follows it, and the two elements go in front of it.
#ifndef VANTREL_PROXY_CSP_REWRITE_H
#define VANTREL_PROXY_CSP_REWRITE_H

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace vantrel {
namespace proxy {

constexpr size_t kMaxCspLength = 16 * 1024;
constexpr size_t kMaxCspPolicies = 16;

// The source expressions of what the proxy put into a page: "'sha256-BASE64'" each, empty when
// the page got no such element.
struct InjectedElements {
    std::string styleHash;
    std::string scriptHash;
    bool Empty() const { return styleHash.empty() && scriptHash.empty(); }
};

// "'sha256-...'" of a style's or script's text, as a CSP source expression.
std::string CspHashSource(std::string_view elementText);

// The header value to forward for a page that carries `injected` (Content-Security-Policy, and
// Content-Security-Policy-Report-Only alike, one header line at a time).
std::string RewriteCspForInjected(std::string_view policy, const InjectedElements& injected);

// The same for every Content-Security-Policy and Content-Security-Policy-Report-Only field of a
// response head, each rewritten on its own (the order among fields of one name stays).
void RewriteCspFields(boost::beast::http::fields& fields, const InjectedElements& injected);

}  // namespace proxy
}  // namespace vantrel

#endif
