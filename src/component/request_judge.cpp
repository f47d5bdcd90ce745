// JudgeRequest: any kind of request by the rules of the page it belongs to. Only the question;
// answering a blocked request is the host's, with the image below for images.
#include <cstring>

#include "base/exception_barrier.h"
#include "component/ad_blocking_filter.h"
#include "component/blocked_image.h"
#include "rules/pattern_options.h"

namespace vantrel {

// Only a subject too long for the stack can allocate; without memory nothing is matched.
int32_t VANTREL_CALL CAdBlockingFilter::JudgeRequest(const char* host, const char* path, int32_t kind,
                                                     const char* pageHost, int32_t thirdParty, char* rule,
                                                     int32_t* ruleLength) {
    return CallGuarded(JUDGE_NO_MATCH, [&] { return Judge(host, path, kind, pageHost, thirdParty, rule, ruleLength); });
}

int32_t CAdBlockingFilter::Judge(const char* host, const char* path, int32_t kind, const char* pageHost,
                                 int32_t thirdParty, char* rule, int32_t* ruleLength) {
    if (kind < 0 || kind >= REQUEST_KIND_COUNT) kind = REQUEST_KIND_OTHER;
    const char* site = pageHost != nullptr && pageHost[0] != '\0' ? pageHost : nullptr;
    const PatternWant want = WantFor(static_cast<uint32_t>(kind), site == nullptr || thirdParty != 0);
    // Room for the longest name the settings store holds, its limits included.
    char name[260 + MAX_OPTIONS_TEXT];
    bool bAllow = false;
    if (!m_ruleStore.IsAdRequest(site, host != nullptr ? host : "", path != nullptr ? path : "", want, name,
                                 static_cast<int>(sizeof name), &bAllow))
        return JUDGE_NO_MATCH;
    if (ruleLength != nullptr) {
        const size_t length = std::strlen(name);
        if (rule != nullptr && *ruleLength > 0) {
            const size_t n = length < static_cast<size_t>(*ruleLength) - 1 ? length : static_cast<size_t>(*ruleLength) - 1;
            std::memcpy(rule, name, n);
            rule[n] = '\0';
        }
        *ruleLength = static_cast<int32_t>(length);
    }
    if (bAllow) return JUDGE_ALLOWED;
    g_blockedCount.fetch_add(1);
    return JUDGE_BLOCKED;
}

ResultCode VANTREL_CALL CAdBlockingFilter::GetBlockedImage(const uint8_t** data, int32_t* length) {
    if (data == nullptr || length == nullptr) return RESULT_INVALID_ARGUMENT;
    *data = BLOCKED_IMAGE_GIF.data();
    *length = static_cast<int32_t>(BLOCKED_IMAGE_GIF_SIZE);
    return RESULT_OK;
}

}  // namespace vantrel
