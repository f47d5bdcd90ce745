#include "request_log.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

namespace vantrel {
namespace proxy {

namespace {

// Waiting lines past this wake the writer early; past the cap, the thread handing in a line writes
// the batch itself, so a log that cannot keep up slows requests rather than eating memory.
constexpr size_t kWakeBytes = 64 * 1024;
constexpr size_t kCapBytes = 8 * 1024 * 1024;
// A batch buffer that a burst grew past this is let go once written, not kept for the next batches.
constexpr size_t kKeepBytes = 256 * 1024;

// Texts from the wire go into the log without control characters, so a request cannot forge lines.
void AppendPrintable(std::string* out, const std::string& s) {
    size_t clean = 0;
    while (clean < s.size()) {
        unsigned char u = static_cast<unsigned char>(s[clean]);
        if (u < 0x20 || u == 0x7F) break;
        ++clean;
    }
    out->append(s, 0, clean);
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = clean; i < s.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(s[i]);
        if (u < 0x20 || u == 0x7F) {
            const char escaped[4] = {'\\', 'x', hex[u >> 4], hex[u & 15]};
            out->append(escaped, 4);
        } else {
            *out += static_cast<char>(u);
        }
    }
}

void AppendNumber(std::string* out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, r.ptr);
}

}  // namespace

// The time stamp of now, its date and seconds formatted once a second per thread.
void AppendTimeStamp(std::string* out) {
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[32];
    thread_local size_t cachedSize = 0;
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    if (t != cachedSecond) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        int n = std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d.", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cachedSize = n > 0 ? static_cast<size_t>(n) : 0;
        cachedSecond = t;
    }
    out->append(cached, cachedSize);
    unsigned milli = static_cast<unsigned>(ms % 1000);
    const char digits[4] = {static_cast<char>('0' + milli / 100), static_cast<char>('0' + milli / 10 % 10),
                            static_cast<char>('0' + milli % 10), 'Z'};
    out->append(digits, 4);
}

std::string TimeStamp() {
    std::string s;
    AppendTimeStamp(&s);
    return s;
}

RequestLog::~RequestLog() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) m_writer.join();
    Flush();
    if (m_file) std::fclose(m_file);
}

bool RequestLog::Open(const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    Flush();  // what was handed in before goes where it was meant to
    std::lock_guard<std::mutex> order(m_writeLock);
    if (m_file) std::fclose(m_file);
    m_file = f;
    return true;
}

void RequestLog::Write(const RequestRecord& r) {
    thread_local std::string line;
    line.clear();
    AppendTimeStamp(&line);
    for (const std::string* text : {&r.client, &r.method, &r.url, &r.decision}) {
        line += ' ';
        AppendPrintable(&line, *text);
    }
    for (uint64_t number : {static_cast<uint64_t>(r.status), r.bytes,
                            static_cast<uint64_t>(r.milliseconds < 0 ? 0 : r.milliseconds)}) {
        line += ' ';
        AppendNumber(&line, number);
    }
    line += "ms\n";
    Append(line);
}

void RequestLog::Note(const std::string& text) {
    std::string line;
    AppendTimeStamp(&line);
    line += " vantrel-proxy: ";
    AppendPrintable(&line, text);
    line += '\n';
    Append(line);
    Flush();
}

void RequestLog::Append(const std::string& line) {
    bool wake = false, full = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_started && !m_stop) StartWriter();
        m_pending += line;
        wake = m_pending.size() >= kWakeBytes;
        full = m_pending.size() >= kCapBytes;
    }
    if (full)
        Flush();
    else if (wake)
        m_wake.notify_one();
}

// Called with m_lock held.
void RequestLog::StartWriter() {
    m_started = true;
    m_writer = std::thread([this] { WriterLoop(); });
}

void RequestLog::WriterLoop() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stop) {
        m_wake.wait_for(hold, kFlushInterval, [this] { return m_stop || m_pending.size() >= kWakeBytes; });
        if (m_pending.empty()) continue;
        hold.unlock();
        Flush();
        hold.lock();
    }
}

void RequestLog::Flush() {
    std::lock_guard<std::mutex> order(m_writeLock);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_pending.empty()) return;
        m_writing.clear();
        m_writing.swap(m_pending);  // the next lines reuse the last batch's memory
    }
    FILE* f = m_file ? m_file : stderr;
    std::fwrite(m_writing.data(), 1, m_writing.size(), f);
    std::fflush(f);
    if (m_writing.capacity() > kKeepBytes) std::string().swap(m_writing);
}

}  // namespace proxy
}  // namespace vantrel
