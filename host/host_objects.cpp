/*
 * Supplies the objects the filter module calls back into while it works on a page or a request.
 * The host fills them with values first, the module reads those through the interface methods, and
 * what it reports, writes or sets is collected for the host to read afterwards. Strings are handed
 * out as pointers into the objects' own storage, so an object must outlive their use. Only the
 * document context's reference count is atomic; the lists, maps and strings have no lock. The URL
 * helpers at the end also supply the context's page host, and the report formatter turns its
 * collected items into text.
 */
#include "host_objects.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace vantrel {
namespace host {

namespace {

// Shared by every QueryInterface here: only the base interface is answered, and a refused request
// leaves *out null. No reference is taken, so an object that really counts must add its own on
// success, as DocumentContext does.
ResultCode AnswerOnlyBase(void* self, const ObjectId* id, void** out) {
    if (out == nullptr) return RESULT_INVALID_ARGUMENT;
    if (id != nullptr && *id == IID_IObjectBase) {
        *out = self;
        return RESULT_OK;
    }
    *out = nullptr;
    return RESULT_NO_INTERFACE;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 0x7F become where char is signed.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Packs the id ranges into adjacent bits: 100-103 take bits 0-3, 200-203 bits 4-7, 300-308 bits
// 8-16, and 400 bit 17. Feature 305, for example, gives 305 - 300 + 8 = 13, so the mask is 0x2000.
uint32_t FeatureMaskBit(int32_t feature) {
    if (feature >= 100 && feature <= 103) return 1u << (feature - 100);
    if (feature >= 200 && feature <= 203) return 1u << (feature - 200 + 4);
    if (feature >= 300 && feature <= 308) return 1u << (feature - 300 + 8);
    if (feature == 400) return 1u << 17;
    return 0;
}

// ---------------------------------------------------------------------------------------------

DocumentContext::DocumentContext() {
    m_exceptions.unused = nullptr;
    // The range points into this object's own array, with end one past the last word, so bits set
    // later by DisableFeature show without the range being built again.
    m_exceptions.first = m_exceptionWords;
    m_exceptions.end = m_exceptionWords + 2;
}

void DocumentContext::SetPageUrl(const std::string& url) {
    m_pageUrl = url;
    m_bHasUrl = true;
    // This replaces a host set earlier, so SetPageHost has to be called after SetPageUrl to take
    // effect. A URL that HostOfUrl cannot split leaves the host empty.
    m_pageHost = HostOfUrl(url);
}

void DocumentContext::SetPageHost(const std::string& host) { m_pageHost = host; }

void DocumentContext::SetOption(const std::string& name, const std::string& value) { m_options[name] = value; }

void DocumentContext::EnableFeature(int32_t feature) {
    if (std::find(m_features.begin(), m_features.end(), feature) == m_features.end()) m_features.push_back(feature);
}

// Only the second word carries feature bits, and they are only ever added. An id without a bit ORs
// in 0 and changes nothing. The enabled list stays as it is, so IsFeatureEnabled can still answer
// true for a feature masked here.
void DocumentContext::DisableFeature(int32_t feature) { m_exceptionWords[1] |= FeatureMaskBit(feature); }

ResultCode VANTREL_CALL DocumentContext::QueryInterface(const ObjectId* id, void** out) {
    ResultCode r = AnswerOnlyBase(static_cast<IDocumentContext*>(this), id, out);
    // The caller now holds a pointer it will release, so the count must rise here for Release to
    // balance it.
    if (r == RESULT_OK) AddRef();
    return r;
}

// fetch_add returns the value before the addition; adding 1 gives the new count without a second,
// racy read.
int32_t VANTREL_CALL DocumentContext::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

// The host owns the context's storage; the count only shows that every holder let go.
int32_t VANTREL_CALL DocumentContext::Release() { return m_nRefCount.fetch_sub(1) - 1; }

const char* VANTREL_CALL DocumentContext::GetPageString(int32_t index) {
    // Null means that no host is known at all; once a URL was set, the answer is a string even
    // when that URL gave no host.
    if (index == PAGE_STRING_HOST) return m_bHasUrl || !m_pageHost.empty() ? m_pageHost.c_str() : nullptr;
    if (index == PAGE_STRING_URL) return m_bHasUrl ? m_pageUrl.c_str() : nullptr;
    return nullptr;
}

const char* VANTREL_CALL DocumentContext::GetOption(const char* name) {
    if (name == nullptr) return nullptr;
    auto it = m_options.find(name);
    // The pointer stays good while other options are added, since map entries do not move; setting
    // the same option again may invalidate it.
    return it == m_options.end() ? nullptr : it->second.c_str();
}

bool VANTREL_CALL DocumentContext::IsFeatureEnabled(int32_t feature) {
    return std::find(m_features.begin(), m_features.end(), feature) != m_features.end();
}

const FeatureExceptions* VANTREL_CALL DocumentContext::GetFeatureExceptions() { return &m_exceptions; }

int32_t VANTREL_CALL DocumentContext::ReportBlockedItem(int32_t kind, int32_t feature, const char* description,
                                                        const char* detail) {
    BlockedItem item;
    item.kind = kind;
    item.feature = feature;
    // The text is copied, so the module may reuse its buffers after the call; a null becomes an
    // empty string.
    item.description = description ? description : "";
    item.detail = detail ? detail : "";
    m_reports.push_back(std::move(item));
    return 1;
}

// ---------------------------------------------------------------------------------------------

ResultCode VANTREL_CALL RequestOptions::QueryInterface(const ObjectId* id, void** out) {
    return AnswerOnlyBase(static_cast<IRequestOptions*>(this), id, out);
}

int32_t VANTREL_CALL RequestOptions::GetOptionValue(int32_t option) {
    auto it = m_values.find(option);
    // An option never set reads as 0, the same as one set to 0.
    return it == m_values.end() ? 0 : it->second;
}

ProxyRequest::ProxyRequest(std::string host, std::string path, std::string method)
    : m_host(std::move(host)), m_path(std::move(path)), m_method(std::move(method)) {}

ResultCode VANTREL_CALL ProxyRequest::QueryInterface(const ObjectId* id, void** out) {
    return AnswerOnlyBase(static_cast<IProxyRequest*>(this), id, out);
}

const char* VANTREL_CALL ProxyRequest::GetRequestField(int32_t field) {
    switch (field) {
        case REQUEST_HOST: return m_host.c_str();
        case REQUEST_PATH: return m_path.c_str();
        case REQUEST_METHOD: return m_method.c_str();
        default: return nullptr;
    }
}

int32_t VANTREL_CALL ProxyRequest::ReportRequestItem(int32_t feature, int32_t kind, const char* pattern,
                                                     int32_t reserved) {
    RequestReport r;
    r.feature = feature;
    r.kind = kind;
    r.pattern = pattern ? pattern : "";
    r.reserved = reserved;
    m_reports.push_back(std::move(r));
    return 1;
}

ResultCode VANTREL_CALL ResponseWriter::QueryInterface(const ObjectId* id, void** out) {
    return AnswerOnlyBase(static_cast<IResponseWriter*>(this), id, out);
}

int32_t VANTREL_CALL ResponseWriter::Write(const void* data, int32_t length) {
    // Counted before the check, so calls that deliver no bytes show up in Writes() too.
    ++m_writes;
    if (data == nullptr || length <= 0) return 0;
    m_bytes.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}

ResultCode VANTREL_CALL ProxyConnection::QueryInterface(const ObjectId* id, void** out) {
    return AnswerOnlyBase(static_cast<IProxyConnection*>(this), id, out);
}

// ---------------------------------------------------------------------------------------------

bool FilterCommand::Number(int32_t id, int32_t* value) const {
    auto it = m_numbers.find(id);
    // *value is left untouched for a missing property, so a caller's default survives.
    if (it == m_numbers.end()) return false;
    *value = it->second;
    return true;
}

bool FilterCommand::Text(int32_t id, std::string* text) const {
    auto it = m_texts.find(id);
    if (it == m_texts.end()) return false;
    *text = it->second;
    return true;
}

ResultCode VANTREL_CALL FilterCommand::QueryInterface(const ObjectId* id, void** out) {
    return AnswerOnlyBase(static_cast<IFilterCommand*>(this), id, out);
}

bool VANTREL_CALL FilterCommand::GetNumberProperty(int32_t id, int32_t* value) {
    if (value == nullptr) return false;
    return Number(id, value);
}

bool VANTREL_CALL FilterCommand::SetNumberProperty(int32_t id, int32_t value) {
    m_numbers[id] = value;
    return true;
}

// Copies at most size - 1 bytes and always terminates: "block" read with size 4 gives "blo". The
// buffer is returned in every case, so a missing property looks the same as an empty one.
char* VANTREL_CALL FilterCommand::GetTextProperty(int32_t id, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return buffer;
    buffer[0] = '\0';
    auto it = m_texts.find(id);
    if (it != m_texts.end()) {
        size_t n = std::min(it->second.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, it->second.data(), n);
        buffer[n] = '\0';
    }
    return buffer;
}

bool VANTREL_CALL FilterCommand::SetTextProperty(int32_t id, const char* text) {
    m_texts[id] = text ? text : "";
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Position just past "scheme://" for http and https, or npos.
size_t AuthorityStart(const std::string& url) {
    std::string head = Lower(url.substr(0, 8));
    if (head.compare(0, 7, "http://") == 0) return 7;
    if (head.compare(0, 8, "https://") == 0) return 8;
    return std::string::npos;
}

}  // namespace

std::string HostOfUrl(const std::string& url) {
    std::string host, path;
    return SplitHttpUrl(url, &host, &path) ? host : std::string();
}

bool SplitHttpUrl(const std::string& url, std::string* host, std::string* path) {
    size_t start = AuthorityStart(url);
    if (start == std::string::npos) return false;
    // The authority is cut off before '@' and ':' are looked for, so those characters in a path or
    // query are not taken for a user part or port.
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    // The user part goes before the port is sought, because it may hold a colon itself, as in
    // "user:pw@host".
    if (at != std::string::npos) authority.erase(0, at + 1);
    size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        for (size_t i = colon + 1; i < authority.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(authority[i]))) return false;
        authority.erase(colon);
    }
    if (authority.empty()) return false;
    for (char c : authority) {
        unsigned char u = static_cast<unsigned char>(c);
        // Refuses spaces, control characters and non-ASCII bytes, so an international host name
        // passes only in its ASCII form.
        if (u <= ' ' || u >= 0x7F || c == '\\' || c == '"' || c == '<' || c == '>') return false;
    }
    *host = Lower(authority);
    if (end == std::string::npos) {
        *path = "/";
    } else {
        *path = url.substr(end);
        // A URL may go straight from host to query; the path still has to begin with a slash.
        if ((*path)[0] != '/') path->insert(0, "/");
    }
    return true;
}

std::string FormatReport(const std::vector<BlockedItem>& items) {
    std::string out;
    // Holds only the fixed words and one number, at most 22 characters for "blocked [-2147483648]
    // "; the description and detail are appended to the string directly and so are never cut.
    char head[48];
    for (const BlockedItem& item : items) {
        std::snprintf(head, sizeof head, "blocked [%d] ", static_cast<int>(item.feature));
        out += head;
        out += item.description;
        // A rule's pattern comes quoted; a size comes as "width=... height=...".
        if (!item.detail.empty()) {
            out += item.detail[0] == '"' ? "  rule " : "  ";
            out += item.detail;
        }
        // The usual kind is left unmarked; only a report of another kind shows its number.
        if (item.kind != REPORT_KIND_BLOCKED) {
            std::snprintf(head, sizeof head, "  (kind %d)", static_cast<int>(item.kind));
            out += head;
        }
        out += '\n';
    }
    return out;
}

}  // namespace host
}  // namespace vantrel
