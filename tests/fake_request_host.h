// Stand-ins for the host's request-side objects, recording what the module does to them.
#ifndef VANTREL_TESTS_FAKE_REQUEST_HOST_H
#define VANTREL_TESTS_FAKE_REQUEST_HOST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vantrel/abi.h"

namespace vantrel {
namespace fake {

// The module never calls slots 0 to 2 of the request-side objects.
#define VANTREL_FAKE_OBJECT_BASE                                                              \
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {            \
        if (out != nullptr) *out = nullptr;                                                   \
        ++unexpectedCalls;                                                                    \
        return RESULT_NO_INTERFACE;                                                           \
    }                                                                                         \
    int32_t VANTREL_CALL AddRef() override { return ++unexpectedCalls, 1; }                   \
    int32_t VANTREL_CALL Release() override { return ++unexpectedCalls, 1; }                  \
    int unexpectedCalls = 0;

// Gives the same value for whichever option is asked, so a test that cares about the option number
// has to check it in `asked`.
class Options : public IRequestOptions {
public:
    VANTREL_FAKE_OBJECT_BASE
    void VANTREL_CALL Reserved3() override { ++unexpectedCalls; }
    int32_t VANTREL_CALL GetOptionValue(int32_t option) override {
        asked.push_back(option);
        return value;
    }
    int32_t value = 1;
    std::vector<int32_t> asked;
};

// Holds its own copy of the pattern, so it stays readable after the caller's string is gone.
struct Report {
    int32_t feature;
    int32_t kind;
    std::string pattern;
    int32_t reserved;
};

// Owns its options object and the strings it answers with, so pointers from GetRequestField and
// GetRequestOptions are good only while the request lives and its fields are unchanged.
class Request : public IProxyRequest {
public:
    // The macro gives each class a counter of its own, so calls on `options` are not counted here;
    // a test has to check both.
    VANTREL_FAKE_OBJECT_BASE
    // A field that is absent from `fields` is answered with null.
    const char* VANTREL_CALL GetRequestField(int32_t field) override {
        // Reads of absent fields are recorded as well.
        fieldReads.push_back(field);
        auto it = fields.find(field);
        return it == fields.end() ? nullptr : it->second.c_str();
    }
    IRequestOptions* VANTREL_CALL GetRequestOptions() override { return &options; }
    void VANTREL_CALL Reserved5() override { ++unexpectedCalls; }
    int32_t VANTREL_CALL ReportRequestItem(int32_t feature, int32_t kind, const char* pattern,
                                           int32_t reserved) override {
        // A std::string cannot be built from null, so a null pattern is stored as "(null)", which
        // also keeps it apart from an empty one.
        reports.push_back({feature, kind, pattern != nullptr ? pattern : "(null)", reserved});
        return 0;
    }

    Request(const char* host, const char* path, const char* method) {
        // A null argument leaves the field out and GetRequestField then answers null; an empty
        // string makes a field that is present but empty.
        if (host != nullptr) fields[REQUEST_HOST] = host;
        if (path != nullptr) fields[REQUEST_PATH] = path;
        if (method != nullptr) fields[REQUEST_METHOD] = method;
    }

    Options options;
    std::map<int32_t, std::string> fields;
    std::vector<int32_t> fieldReads;
    std::vector<Report> reports;
};

// Keeps both the pointer as passed and a copy of the bytes taken during the call. The pointer
// serves to check which buffer was handed over; the caller's memory may be gone by the time a test
// looks, so read the contents from `bytes`.
struct Write {
    const void* data;
    int32_t length;
    std::string bytes;
};

class Writer : public IResponseWriter {
public:
    VANTREL_FAKE_OBJECT_BASE
    void VANTREL_CALL Reserved3() override { ++unexpectedCalls; }
    void VANTREL_CALL Reserved4() override { ++unexpectedCalls; }
    void VANTREL_CALL Reserved5() override { ++unexpectedCalls; }
    void VANTREL_CALL Reserved6() override { ++unexpectedCalls; }
    int32_t VANTREL_CALL Write(const void* data, int32_t length) override {
        writes.push_back({data, length, std::string(static_cast<const char*>(data), static_cast<size_t>(length))});
        // A fixed answer, not the number of bytes written. A test can set it to play a failing
        // write, and the write is still recorded.
        return result;
    }
    int32_t result = 1;
    // The namespace is needed because inside this class plain Write names the method.
    std::vector<fake::Write> writes;
};

// Hands out its one member writer each time, so all writes on a connection gather in one list and
// the writer lives as long as the connection.
class Connection : public IProxyConnection {
public:
    VANTREL_FAKE_OBJECT_BASE
    void VANTREL_CALL Reserved3() override { ++unexpectedCalls; }
    void VANTREL_CALL Reserved4() override { ++unexpectedCalls; }
    IResponseWriter* VANTREL_CALL GetResponseWriter() override {
        // Counted before the choice, so requests answered with null count too.
        ++writerRequests;
        return withWriter ? &writer : nullptr;
    }
    Writer writer;
    bool withWriter = true;
    int writerRequests = 0;
};

#undef VANTREL_FAKE_OBJECT_BASE

}  // namespace fake
}  // namespace vantrel

#endif
