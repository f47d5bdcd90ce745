// Request-side host objects for the benchmarks that cost next to nothing: the request answers fixed
// fields, the writer drops bytes.
#ifndef VANTREL_BENCH_BENCH_REQUEST_HOST_H
#define VANTREL_BENCH_BENCH_REQUEST_HOST_H

#include <cstddef>
#include <cstdint>

#include "vantrel/abi.h"

namespace vantrel {

// Stub host objects answer with constants or stored pointers and keep plain counters, so that a
// benchmark's time goes to the filter. A connection holds its writer and a request its options by
// value, and both hand out pointers to these members, which live no longer than their owner. The
// macro gives the classes their common interface methods: AddRef and Release count nothing and
// never delete, so the objects can sit on the stack, and QueryInterface refuses every interface.
#define BENCH_OBJECT_BASE                                                                      \
    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {             \
        *out = nullptr;                                                                        \
        return RESULT_NO_INTERFACE;                                                            \
    }                                                                                          \
    int32_t VANTREL_CALL AddRef() override { return 1; }                                       \
    int32_t VANTREL_CALL Release() override { return 1; }

class BenchOptions : public IRequestOptions {
public:
    BENCH_OBJECT_BASE
    void VANTREL_CALL Reserved3() override {}
    // Every option reads as 1, whatever its number.
    int32_t VANTREL_CALL GetOptionValue(int32_t) override { return 1; }
};

class BenchRequest : public IProxyRequest {
public:
    BENCH_OBJECT_BASE
    const char* VANTREL_CALL GetRequestField(int32_t field) override {
        // Host and path are handed out uncopied; a field outside these three reads as null.
        switch (field) {
            case REQUEST_HOST:
                return host;
            case REQUEST_PATH:
                return path;
            case REQUEST_METHOD:
                return "GET";
            default:
                return nullptr;
        }
    }
    IRequestOptions* VANTREL_CALL GetRequestOptions() override { return &options; }
    void VANTREL_CALL Reserved5() override {}
    int32_t VANTREL_CALL ReportRequestItem(int32_t, int32_t, const char*, int32_t) override {
        ++reports;
        return 0;
    }
    BenchOptions options;
    // Borrowed pointers: the strings must outlive the filter call that reads them.
    const char* host = "";
    const char* path = "";
    size_t reports = 0;
};

class BenchWriter : public IResponseWriter {
public:
    BENCH_OBJECT_BASE
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    void VANTREL_CALL Reserved5() override {}
    void VANTREL_CALL Reserved6() override {}
    // Claims the full length as written, so the caller sees no short write to retry.
    int32_t VANTREL_CALL Write(const void*, int32_t length) override {
        bytes += static_cast<size_t>(length);
        return length;
    }
    size_t bytes = 0;
};

class BenchConnection : public IProxyConnection {
public:
    BENCH_OBJECT_BASE
    void VANTREL_CALL Reserved3() override {}
    void VANTREL_CALL Reserved4() override {}
    IResponseWriter* VANTREL_CALL GetResponseWriter() override { return &writer; }
    BenchWriter writer;
};

#undef BENCH_OBJECT_BASE

}  // namespace vantrel

#endif
