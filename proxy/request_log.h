// One line per request, on standard error or in the log file, written whole from any thread.
#ifndef VANTREL_PROXY_REQUEST_LOG_H
#define VANTREL_PROXY_REQUEST_LOG_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace vantrel {
namespace proxy {

struct RequestRecord {
    std::string client;
    std::string method;
    std::string url;
    std::string decision;  // "passed", "answered by the module", "2 element(s) removed", ...
    unsigned status = 0;
    uint64_t bytes = 0;  // body bytes sent to the client
    int64_t milliseconds = 0;
};

class RequestLog {
public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Appends to the file; false when it cannot be opened. Without it, lines go to standard error.
    bool Open(const std::string& path);
    void Write(const RequestRecord& record);
    // A line that is not about one request (start, reload, stop).
    void Note(const std::string& text);

private:
    void Emit(const std::string& line);
    std::mutex m_lock;
    FILE* m_file = nullptr;
};

// "2026-12-31T09:30:00.123Z"
std::string TimeStamp();

}  // namespace proxy
}  // namespace vantrel

#endif
