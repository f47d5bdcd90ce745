/*
 * Turns raw attribute text into values the filter can compare, and builds the texts of its
 * reports. Addresses are resolved by first working out which two pieces belong in front of them;
 * one variant then inserts these into the string, the other assembles the result in a reused
 * buffer. Feature numbers are mapped to bits so that a document's exception mask can switch off
 * what the host has enabled.
 */
#include "html/markup_helpers.h"

#include <charconv>
#include <cstring>

namespace vantrel {

namespace {

bool IsQuote(char c) { return c == '\'' || c == '"'; }

// Removes every matching character from both ends, not just one pair; text made up of nothing else
// becomes empty. Matches in the middle stay.
template <class Pred>
void StripBoth(std::string& text, Pred pred) {
    size_t begin = 0;
    while (begin < text.size() && pred(text[begin])) ++begin;
    text.erase(0, begin);
    size_t end = text.size();
    while (end > 0 && pred(text[end - 1])) --end;
    text.erase(end);
}

// Length of "scheme://" at the start of url, or 0: a letter, then letters, digits, '+', '-' or '.'.
size_t SchemeAndSlashesLength(std::string_view url) {
    if (url.empty() || !IsLetterAscii(url[0])) return 0;
    size_t i = 1;
    while (i < url.size() && (IsLetterAscii(url[i]) || IsDigitAscii(url[i]) || url[i] == '+' || url[i] == '-' ||
                              url[i] == '.'))
        ++i;
    if (i + 3 > url.size() || url[i] != ':' || url[i + 1] != '/' || url[i + 2] != '/') return 0;
    return i + 3;
}

// What resolving url puts in front of it: first, then second (both empty when url stays as it is).
struct UrlPrefix {
    // Both views point into the caller's host and base or into literals, so those strings must
    // outlive the prefix.
    std::string_view first;
    std::string_view second;
};

UrlPrefix ResolutionPrefix(const char* host, const char* base, std::string_view url) {
    if (url.empty()) return {};
    // Any absolute URL with an authority (https, ftp, ...) is already resolved.
    if (SchemeAndSlashesLength(url) != 0) return {};
    size_t colon = url.find(':');
    if (colon != std::string_view::npos) {
        // The colon's position equals the scheme's length, so the whole scheme is compared, and
        // the address is known to have that many characters.
        if ((colon == 4 && PrefixNoCase(url.data(), "http", 4)) || (colon == 6 && PrefixNoCase(url.data(), "mailto", 6)) ||
            (colon == 10 && PrefixNoCase(url.data(), "javascript", 10)))
            return {};
    }
    // Must precede the single-slash test, which would otherwise put the page host in front of an
    // address that names its own.
    if (url.size() >= 2 && url[0] == '/' && url[1] == '/') return {"http:", {}};
    if (url[0] == '/') return {"http://", host ? host : ""};
    if (base == nullptr || *base == '\0') return {};
    const char* lastSlash = std::strrchr(base, '/');
    if (lastSlash == nullptr) return {};
    size_t authority = SchemeAndSlashesLength(base);
    size_t keep = static_cast<size_t>(lastSlash - base);
    if (authority != 0 && keep < authority) {
        // Scheme and authority only: the root directory is the base.
        keep = authority + std::strcspn(base + authority, "?#");
    }
    return {std::string_view(base, keep), "/"};
}

const char* FallbackLabel(int featureId) {
    if ((featureId >= 100 && featureId <= 103) || (featureId >= 200 && featureId <= 203) || featureId == 300)
        return "(Script)";
    if (featureId == 301) return "(Applet)";
    if (featureId == 302) return "(ActiveX)";
    if (featureId == 400) return "(GIF Animation)";
    return "";
}

}  // namespace

// The groups sit side by side: 100 to 103 take bits 0 to 3, 200 to 203 bits 4 to 7, 300 to 308
// bits 8 to 16, and 400 bit 17. Feature 203 gives 1 << 7 = 128. An unknown id gives 0, so no
// exception mask can turn it off.
uint32_t FeatureBit(int featureId) {
    if (featureId >= 100 && featureId <= 103) return 1u << (featureId - 100);
    if (featureId >= 200 && featureId <= 203) return 1u << (featureId - 200 + 4);
    if (featureId >= 300 && featureId <= 308) return 1u << (featureId - 300 + 8);
    if (featureId == 400) return 1u << 17;
    return 0;
}

bool IsFeatureOn(IDocumentContext* context, int featureId) {
    bool enabled = context->IsFeatureEnabled(featureId);
    const FeatureExceptions* exceptions = context->GetFeatureExceptions();
    if (exceptions != nullptr && exceptions->first != nullptr && exceptions->end != nullptr) {
        const char* first = reinterpret_cast<const char*>(exceptions->first);
        const char* end = reinterpret_cast<const char*>(exceptions->end);
        // The range must hold two 32-bit values before the mask, the second one, is read. A set
        // bit can only turn a feature off; otherwise the host's answer stands.
        if (end > first && static_cast<size_t>(end - first) >= 2 * sizeof(uint32_t) &&
            (exceptions->first[1] & FeatureBit(featureId)) != 0)
            return false;
    }
    return enabled;
}

void StripQuotes(std::string& text) { StripBoth(text, IsQuote); }
void StripSpace(std::string& text) { StripBoth(text, IsSpaceAscii); }

std::string QuoteText(const char* text) {
    std::string quoted;
    QuoteInto(quoted, text ? text : "");
    return quoted;
}

void QuoteInto(std::string& out, std::string_view text) {
    // Clears before copying, so text must not be a view into out.
    out.clear();
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
}

std::string SizeText(int width, int height) {
    std::string text;
    SizeInto(text, width, height);
    return text;
}

void SizeInto(std::string& out, int width, int height) {
    // The longest value, -2147483648, takes 11 characters, so the conversion always fits.
    char digits[12];
    out.assign("width=");
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, width).ptr - digits));
    out += " height=";
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, height).ptr - digits));
}

// The length serves only to allow the skip of an opening quote; reading goes on to the first
// character that is not a digit, so text must be null-terminated. "60%" gives 60, and text without
// leading digits gives 0.
int32_t ParseDimension(int length, const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    if (length >= 1 && IsQuote(*p)) ++p;
    while (IsSpaceAscii(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Accumulate towards the sign so that the smallest value is reached without overflow.
    int64_t value = 0;
    while (IsDigitAscii(*p)) {
        value = value * 10 + (*p++ - '0');
        // Stops once the value is past 2147483648, long before 64 bits could overflow. That number
        // itself is let through because, negated, it is the smallest 32-bit value; without a minus
        // sign it is clamped below.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void ReportAd(IDocumentContext* context, int kind, int featureId, const char* description, const char* detail) {
    const char* text = (description != nullptr && *description != '\0') ? description : FallbackLabel(featureId);
    context->ReportBlockedItem(kind, featureId, text, detail ? detail : "");
}

void ResolveUrlInto(const char* host, const char* base, std::string_view address, std::string& url) {
    // Put together at once rather than shifted into place, in the room the string has kept.
    const UrlPrefix prefix = ResolutionPrefix(host, base, address);
    const size_t first = prefix.first.size(), second = prefix.second.size();
    // The resize may overwrite or move the buffer, so address, host and base must not point into
    // url.
    url.resize(first + second + address.size());
    char* out = &url[0];
    if (first != 0) std::memcpy(out, prefix.first.data(), first);
    if (second != 0) std::memcpy(out + first, prefix.second.data(), second);
    if (!address.empty()) std::memcpy(out + first + second, address.data(), address.size());
}

void ResolveUrl(const char* host, const char* base, std::string& url) {
    const UrlPrefix prefix = ResolutionPrefix(host, base, url);
    if (prefix.first.empty() && prefix.second.empty()) return;
    // The prefix may point into the base, never into url.
    url.insert(0, prefix.second);
    url.insert(0, prefix.first);
}

}  // namespace vantrel
