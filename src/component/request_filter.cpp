// FilterRequest: answers an ad image request with the canned header and transparent GIF.
#include <cstring>

#include "base/ascii.h"
#include "base/exception_barrier.h"
#include "component/ad_blocking_filter.h"
#include "component/blocked_image.h"

namespace vantrel {

namespace {

constexpr int PATTERN_BUFFER_SIZE = 260;
constexpr int32_t REPORT_KIND = 2;
const char* const IMAGE_EXTENSIONS[] = {".GIF", ".BMP", ".JPG", ".JPEG"};
const PatternWant WANT_IMAGE = WantFor(REQUEST_KIND_IMAGE, true);

const char* Field(IProxyRequest* request, int32_t id) {
    const char* text = request->GetRequestField(id);
    return text != nullptr ? text : "";
}

bool HasImageExtension(const char* path) {
    const int32_t length = static_cast<int32_t>(std::strlen(path));
    for (const char* extension : IMAGE_EXTENSIONS) {
        if (FindNoCase(extension, path, length) >= 0) return true;
    }
    return false;
}

}  // namespace

// Only a subject too long for the stack can allocate; without memory the request passes.
int32_t VANTREL_CALL CAdBlockingFilter::FilterRequest(IProxyConnection* connection, int32_t /*unused*/,
                                                      IProxyRequest* request) {
    return CallGuarded(FILTER_PASS, [&] { return AnswerRequest(connection, request); });
}

int32_t CAdBlockingFilter::AnswerRequest(IProxyConnection* connection, IProxyRequest* request) {
    if (connection == nullptr || request == nullptr) return FILTER_PASS;
    IRequestOptions* options = request->GetRequestOptions();
    if (options == nullptr || options->GetOptionValue(REQUEST_FEATURE_ID) != 1) return FILTER_PASS;

    // Written (zero-filled after the pattern) only on a match, the one case that reads it.
    char pattern[PATTERN_BUFFER_SIZE];
    bool bAllow = false;
    const char* path = Field(request, REQUEST_PATH);
    const char* host = Field(request, REQUEST_HOST);
    // Only images are answered here, and the page is unknown.
    if (!m_ruleStore.IsAdUrl(host, path, WANT_IMAGE, pattern, PATTERN_BUFFER_SIZE, &bAllow)) return FILTER_PASS;
    if (bAllow) return FILTER_PASS;
    if (EqualsNoCase(Field(request, REQUEST_METHOD), "post")) return FILTER_PASS;
    if (!HasImageExtension(Field(request, REQUEST_PATH))) return FILTER_PASS;

    request->ReportRequestItem(REQUEST_FEATURE_ID, REPORT_KIND, pattern, 0);
    g_blockedCount.fetch_add(1);
    IResponseWriter* writer = connection->GetResponseWriter();
    // Without a writer nothing can be answered; the host then handles the request itself.
    if (writer == nullptr) return FILTER_PASS;
    writer->Write(BLOCKED_IMAGE_HEADER, static_cast<int32_t>(BLOCKED_IMAGE_HEADER_SIZE));
    writer->Write(BLOCKED_IMAGE_GIF.data(), static_cast<int32_t>(BLOCKED_IMAGE_GIF_SIZE));
    return FILTER_ANSWERED;
}

}  // namespace vantrel
