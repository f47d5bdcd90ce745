#include "request_log.h"

#include <chrono>
#include <ctime>

namespace vantrel {
namespace proxy {

namespace {

// Texts from the wire go into the log without control characters, so a request cannot forge lines.
std::string Printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string TimeStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

RequestLog::~RequestLog() {
    if (m_file) std::fclose(m_file);
}

bool RequestLog::Open(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_file) std::fclose(m_file);
    m_file = f;
    return true;
}

void RequestLog::Write(const RequestRecord& r) {
    std::string line = TimeStamp() + " " + Printable(r.client) + " " + Printable(r.method) + " " + Printable(r.url) +
                       " " + Printable(r.decision) + " " + std::to_string(r.status) + " " + std::to_string(r.bytes) +
                       " " + std::to_string(r.milliseconds) + "ms";
    Emit(line);
}

void RequestLog::Note(const std::string& text) { Emit(TimeStamp() + " vantrel-proxy: " + Printable(text)); }

void RequestLog::Emit(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_lock);
    FILE* f = m_file ? m_file : stderr;
    std::fprintf(f, "%s\n", line.c_str());
    std::fflush(f);
}

}  // namespace proxy
}  // namespace vantrel
