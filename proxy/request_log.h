// One line per request, on standard error or in the log file, written whole from any thread.
//
// Lines are gathered in memory and written in batches by a thread of the log's own, at least every
// kFlushInterval and at once when much is waiting: a write and a flush per request, under one
// lock, held every worker up on the slowest of them. Lines keep the order in which they were
// handed in; notes (start, reload, stop) go out at once with every line before them, and the
// destructor writes what is left.
#ifndef VANTREL_PROXY_REQUEST_LOG_H
#define VANTREL_PROXY_REQUEST_LOG_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel {
namespace proxy {

struct RequestRecord {
    std::string client;
    std::string method;
    std::string url;
    std::string decision;  // "passed", "answered by the module", "2 element(s) removed", ...
    std::string kind;      // "page" or "script" when the body was filtered; empty for a request
    std::string rule;      // the rules (or sizes) that decided, "; " between them; empty when none
    unsigned status = 0;
    uint64_t bytes = 0;  // body bytes sent to the client
    int64_t milliseconds = 0;
};

class RequestLog {
public:
    static constexpr std::chrono::milliseconds kFlushInterval{100};

    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Appends to the file; false (*error: why) when it cannot be opened. Without it, lines go to
    // standard error.
    bool Open(const std::string& path, std::string* error = nullptr);
    void Write(const RequestRecord& record);
    // A line that is not about one request (start, reload, stop); written out before this returns.
    void Note(const std::string& text);
    // Writes out every line handed in so far.
    void Flush();

private:
    void Append(const std::string& line);
    void StartWriter();
    void WriterLoop();

    std::mutex m_lock;  // m_pending, m_stop, m_started
    std::condition_variable m_wake;
    std::string m_pending;
    bool m_stop = false;
    bool m_started = false;
    std::mutex m_writeLock;  // one batch on its way at a time, so batches keep their order
    std::string m_writing;
    FILE* m_file = nullptr;
    std::thread m_writer;
};

// "2026-12-31T09:30:00.123Z" for now: returned, or appended to *out.
std::string TimeStamp();
void AppendTimeStamp(std::string* out);

}  // namespace proxy
}  // namespace vantrel

#endif
