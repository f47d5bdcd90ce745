// The proxy host's objects as the filter module sees them: the document context, the request side
// (request, options, connection with a collecting response writer) and the command object.
//
// Every object implements every slot of its interface, reserved ones included. Objects the module
// only borrows for a call (request side, command) keep a reference count that nothing relies on;
// the document context is reference counted for real, since every holder in the module takes one
// reference, and it must outlive them all: the host releases its own reference last and checks
// that the count came back to zero.
#ifndef VANTREL_HOST_HOST_OBJECTS_H
#define VANTREL_HOST_HOST_OBJECTS_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantrel/abi.h"

namespace vantrel {
namespace host {

// One item the module reported, in the order of the reports.
struct BlockedItem {
    int32_t kind = 0;
    int32_t feature = 0;
    std::string description;
    std::string detail;
};

// The bit that switches a feature off in the exception mask; 0 for an id the mask cannot name.
uint32_t FeatureMaskBit(int32_t feature);

class DocumentContext final : public IDocumentContext {
public:
    DocumentContext();
    // The page's URL; the host name is taken from it unless SetPageHost overrides it.
    void SetPageUrl(const std::string& url);
    void SetPageHost(const std::string& host);
    void SetOption(const std::string& name, const std::string& value);
    void EnableFeature(int32_t feature);
    // Puts the feature in the document's exception mask: it is off whatever EnableFeature said.
    void DisableFeature(int32_t feature);

    const std::vector<BlockedItem>& Reports() const { return m_reports; }
    int32_t References() const { return m_nRefCount.load(); }

    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override;
    int32_t VANTREL_CALL AddRef() override;
    int32_t VANTREL_CALL Release() override;
    const char* VANTREL_CALL GetPageString(int32_t index) override;
    const char* VANTREL_CALL GetOption(const char* name) override;
    bool VANTREL_CALL IsFeatureEnabled(int32_t feature) override;
    const FeatureExceptions* VANTREL_CALL GetFeatureExceptions() override;
    int32_t VANTREL_CALL ReportBlockedItem(int32_t kind, int32_t feature, const char* description,
                                           const char* detail) override;

private:
    std::atomic<int32_t> m_nRefCount{0};
    std::string m_pageUrl;
    std::string m_pageHost;
    bool m_bHasUrl = false;
    std::map<std::string, std::string> m_options;  // names compared case-sensitively, as given
    std::vector<int32_t> m_features;
    uint32_t m_exceptionWords[2] = {0, 0};
    FeatureExceptions m_exceptions;
    std::vector<BlockedItem> m_reports;
};

class RequestOptions final : public IRequestOptions {
public:
    void SetOption(int32_t option, int32_t value) { m_values[option] = value; }

    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override;
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    void VANTREL_CALL Reserved3() override {}
    int32_t VANTREL_CALL GetOptionValue(int32_t option) override;

private:
    std::map<int32_t, int32_t> m_values;
};

struct RequestReport {
    int32_t feature = 0;
    int32_t kind = 0;
    std::string pattern;
    int32_t reserved = 0;
};

class ProxyRequest final : public IProxyRequest {
public:
    ProxyRequest(std::string host, std::string path, std::string method);
    RequestOptions& Options() { return m_options; }
    const std::vector<RequestReport>& Reports() const { return m_reports; }

    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override;
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    const char* VANTREL_CALL GetRequestField(int32_t field) override;
    IRequestOptions* VANTREL_CALL GetRequestOptions() override { return &m_options; }
    void VANTREL_CALL Reserved5() override {}
    int32_t VANTREL_CALL ReportRequestItem(int32_t feature, int32_t kind, const char* pattern,
                                           int32_t reserved) override;

private:
    std::string m_host;
    std::string m_path;
    std::string m_method;
    RequestOptions m_options;
    std::vector<RequestReport> m_reports;
};

class ResponseWriter final : public IResponseWriter {
public:
    const std::string& Bytes() const { return m_bytes; }
    int32_t Writes() const { return m_writes; }

    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override;
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    void VANTREL_CALL Reserved6() override {}
    // Answers the number of bytes taken; a negative length or a null pointer takes none.
    int32_t VANTREL_CALL Write(const void* data, int32_t length) override;

private:
    std::string m_bytes;
    int32_t m_writes = 0;
};

class ProxyConnection final : public IProxyConnection {
public:
    ResponseWriter& Writer() { return m_writer; }

    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override;
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    IResponseWriter* VANTREL_CALL GetResponseWriter() override { return &m_writer; }

private:
    ResponseWriter m_writer;
};

// A command with number and text properties; what the module writes back can be read afterwards.
class FilterCommand final : public IFilterCommand {
public:
    explicit FilterCommand(int32_t kind) : m_kind(kind) {}
    void SetNumber(int32_t id, int32_t value) { m_numbers[id] = value; }
    void SetText(int32_t id, const std::string& text) { m_texts[id] = text; }
    bool Number(int32_t id, int32_t* value) const;
    bool Text(int32_t id, std::string* text) const;

    ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) override;
    int32_t VANTREL_CALL AddRef() override { return 1; }
    int32_t VANTREL_CALL Release() override { return 1; }
    int32_t VANTREL_CALL GetCommandKind() override { return m_kind; }
    bool VANTREL_CALL GetNumberProperty(int32_t id, int32_t* value) override;
    bool VANTREL_CALL SetNumberProperty(int32_t id, int32_t value) override;
    char* VANTREL_CALL GetTextProperty(int32_t id, char* buffer, int32_t size) override;
    bool VANTREL_CALL SetTextProperty(int32_t id, const char* text) override;

private:
    int32_t m_kind;
    std::map<int32_t, int32_t> m_numbers;
    std::map<int32_t, std::string> m_texts;
};

// The host name of an absolute http(s) URL, lower-cased, without user part and port
// ("http://user@Host:8080/x" gives "host"); empty when the URL has no http(s) scheme or no host.
std::string HostOfUrl(const std::string& url);
// Splits an absolute URL into host and path ("/" when the URL has none). False for anything that is
// not an http or https URL with a host.
bool SplitHttpUrl(const std::string& url, std::string* host, std::string* path);

// One line per report: "blocked [305] IMG src=...  rule \"pattern\"" for an address,
// "blocked [304] IFRAME src=...  width=468 height=60" for a size.
std::string FormatReport(const std::vector<BlockedItem>& items);

}  // namespace host
}  // namespace vantrel

#endif
