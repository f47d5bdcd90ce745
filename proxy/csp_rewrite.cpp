/*
 * Lets two injected elements through a page's Content-Security-Policy by adding their hashes to
 * the header. RewriteCspFields takes the field lines out one name at a time, RewriteCspForInjected
 * splits a line into policies at commas, RewritePolicy parses a policy into Directive records, and
 * AddHash decides where a hash is needed and appends it to the outgoing text. The pieces are
 * joined again on the way back. A header that gained no hash is returned byte for byte, not in its
 * rejoined form.
 */
#include "csp_rewrite.h"

#include <openssl/evp.h>

#include <vector>

namespace vantrel {
namespace proxy {

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Yields one piece more than there are separators, empty ones included: "a;;b" gives "a", "" and
// "b", and an empty string gives one empty piece. The pieces are views into s and last only as
// long as its text.
std::vector<std::string_view> Split(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(separator, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && Space(s.front())) s.remove_prefix(1);
    while (!s.empty() && Space(s.back())) s.remove_suffix(1);
    return s;
}

// sources points into the policy being rewritten, which must outlive the record. AddHash edits
// only text, so its checks keep seeing the list as it was received.
struct Directive {
    std::string name;            // lower case
    std::string_view sources;    // after the name, trimmed
    std::string text;            // the directive as it goes out
};

// Matches whole tokens: a hit inside a longer token is skipped and the search goes on one
// character later. Case counts, because base64 text that differs in case is another hash.
bool HasToken(std::string_view sources, const std::string& token) {
    for (size_t at = sources.find(token); at != std::string_view::npos; at = sources.find(token, at + 1)) {
        const size_t end = at + token.size();
        if ((at == 0 || Space(sources[at - 1])) && (end == sources.size() || Space(sources[end]))) return true;
    }
    return false;
}

// Whether a source list lets inline elements of that kind run without a nonce or hash.
bool AllowsInline(std::string_view sources, bool script) {
    bool unsafeInline = false;
    size_t at = 0;
    while (at < sources.size()) {
        while (at < sources.size() && Space(sources[at])) ++at;
        size_t end = at;
        while (end < sources.size() && !Space(sources[end])) ++end;
        const std::string token = Lower(sources.substr(at, end - at));
        at = end;
        if (token == "'unsafe-inline'") unsafeInline = true;
        if (token.compare(0, 7, "'nonce-") == 0 || token.compare(0, 8, "'sha256-") == 0 ||
            token.compare(0, 8, "'sha384-") == 0 || token.compare(0, 8, "'sha512-") == 0)
            return false;
        if (script && token == "'strict-dynamic'") return false;
    }
    return unsafeInline;
}

void AddHash(std::vector<Directive>* directives, const std::string& kind, const std::string& hash, bool script) {
    if (hash.empty()) return;
    Directive* elem = nullptr;
    Directive* plain = nullptr;
    Directive* fallback = nullptr;
    for (Directive& d : *directives) {
        if (d.name == kind + "-elem" && elem == nullptr) elem = &d;
        if (d.name == kind && plain == nullptr) plain = &d;
        if (d.name == "default-src" && fallback == nullptr) fallback = &d;
    }
    // Browsers ask the -elem directive first, older ones the plain one, then default-src: each
    // that blocks gets the hash.
    // A directive that lists the hash already (a page rewritten twice) needs no second one.
    auto blocks = [&](const Directive* d) { return !AllowsInline(d->sources, script) && !HasToken(d->sources, hash); };
    if (elem != nullptr && blocks(elem)) elem->text += " " + hash;
    if (plain != nullptr) {
        if (blocks(plain)) plain->text += " " + hash;
    } else if (fallback != nullptr && blocks(fallback)) {
        Directive added;
        added.name = kind;
        // With default-src 'self' this gives style-src 'self' followed by the hash; for an empty
        // list the first space is dropped, so that just one stands between name and hash.
        added.text = kind + (fallback->sources.empty() ? "" : " ") + std::string(fallback->sources) + " " + hash;
        // Growing the vector may move its elements and leave elem, plain and fallback dangling, so
        // this comes last; the next AddHash call looks its pointers up anew.
        directives->push_back(std::move(added));
    }
}

std::string RewritePolicy(std::string_view policy, const InjectedElements& injected) {
    std::vector<Directive> directives;
    for (std::string_view piece : Split(policy, ';')) {
        std::string_view t = Trim(piece);
        if (t.empty()) continue;
        size_t nameEnd = 0;
        while (nameEnd < t.size() && !Space(t[nameEnd])) ++nameEnd;
        Directive d;
        d.name = Lower(t.substr(0, nameEnd));
        d.sources = Trim(t.substr(nameEnd));
        d.text = std::string(t);
        directives.push_back(std::move(d));
    }
    const size_t before = directives.size();
    // AddHash edits the texts in place, so copies are kept to tell whether one changed; an added
    // directive shows in the count instead.
    std::vector<std::string> texts;
    for (const Directive& d : directives) texts.push_back(d.text);
    AddHash(&directives, "style-src", injected.styleHash, false);
    AddHash(&directives, "script-src", injected.scriptHash, true);
    bool changed = directives.size() != before;
    for (size_t i = 0; i < before && !changed; ++i) changed = directives[i].text != texts[i];
    if (!changed) return std::string(policy);
    std::string out;
    for (const Directive& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.text;
    }
    return out;
}

}  // namespace

std::string CspHashSource(std::string_view elementText) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty string, which AddHash takes as nothing to add.
    if (EVP_Digest(elementText.data(), elementText.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    // Base64 makes 4 characters of each started group of 3 bytes, and EVP_EncodeBlock writes a
    // closing NUL besides: SHA-256's 32 bytes make 11 groups, so 44 characters. The returned count
    // leaves the NUL out.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n)) + "'";
}

std::string RewriteCspForInjected(std::string_view header, const InjectedElements& injected) {
    if (injected.Empty() || header.size() > kMaxCspLength) return std::string(header);
    std::vector<std::string_view> policies = Split(header, ',');
    if (policies.size() > kMaxCspPolicies) return std::string(header);
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < policies.size(); ++i) {
        std::string rewritten = RewritePolicy(policies[i], injected);
        changed = changed || rewritten != policies[i];
        if (i > 0) out += ", ";
        out += Trim(rewritten);
    }
    return changed ? out : std::string(header);
}

void RewriteCspFields(boost::beast::http::fields& fields, const InjectedElements& injected) {
    if (injected.Empty()) return;
    for (const char* name : {"Content-Security-Policy", "Content-Security-Policy-Report-Only"}) {
        std::vector<std::string> values;
        const auto range = fields.equal_range(name);
        // The values are copied out first, since erase destroys the fields the iterators point to.
        for (auto it = range.first; it != range.second; ++it) values.emplace_back(it->value());
        if (values.empty()) continue;
        fields.erase(name);
        for (const std::string& v : values) fields.insert(name, RewriteCspForInjected(v, injected));
    }
}

}  // namespace proxy
}  // namespace vantrel
