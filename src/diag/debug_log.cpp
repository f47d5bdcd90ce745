#include "diag/debug_log.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

constexpr size_t LINE_BUFFER_SIZE = 2048;
constexpr size_t MAX_PATH_CHARS = 259;
constexpr size_t TRACE_BUFFER_SIZE = 2048;
constexpr size_t MAX_FORMATTED = 1024;
constexpr char EXCEPTION_PREFIX[] = "Exception: ";

// Used only while g_debugLog.m_cs is held.
char g_messageLine[LINE_BUFFER_SIZE];
char g_exceptionLine[LINE_BUFFER_SIZE];

int FormatText(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = os::FormatV(buffer, format, args);
    va_end(args);
    return n;
}

uint32_t ReadDebugLogValue() {
    os::RegKey key = nullptr;
    if (os::RegOpenKey(os::HkeyLocalMachine(), "Software\\Quorvane", os::KEY_READ_ACCESS, &key) != os::ERR_SUCCESS)
        return 0;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    uint32_t type = 0;
    if (os::RegQueryValue(key, "DebugLog", &type, reinterpret_cast<uint8_t*>(&value), &size) != os::ERR_SUCCESS)
        value = 0;
    os::RegCloseKey(key);
    return value;
}

}  // namespace

// Defined together so that the log is built before the trace channel and destroyed after it.
CDebugLog g_debugLog("Vantrel.log");
CDebugStringTrace g_debugTrace;

CDebugLog::CDebugLog(const char* fileName) : m_dwFlags(0), m_hFile(nullptr) {
    // The registry is read here once at load and again only at a reload: what its reading keeps
    // for further opens would stay for the process's life.
    struct ReleaseRegistryAfter {
        ~ReleaseRegistryAfter() { os::RegReleaseCache(); }
    } release;
    m_dwFlags = ReadDebugLogValue();
    if (m_dwFlags == 0) return;
    if (m_dwFlags & LOG_TO_FILE) {
        char path[1100];
        if (BuildPath(fileName, path, sizeof path)) m_hFile = os::OpenForAppend(path);
        if (m_hFile == nullptr) m_dwFlags = LOG_TO_DEBUGGER;
    }
    char time[9] = {0};
    char date[9] = {0};
    os::GetTimeAndDate(time, date);
    LogMessage("Log started at %s on %s.", time, date);
}

CDebugLog::~CDebugLog() {
    if (m_hFile != nullptr) {
        os::CloseFile(m_hFile);
        m_hFile = nullptr;
    }
}

bool CDebugLog::BuildPath(const char* fileName, char* path, size_t capacity) {
    char exe[MAX_PATH_CHARS + 1];
    uint32_t n = os::GetModuleFileName(exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return false;
    exe[n] = '\0';
    char* slash = std::strrchr(exe, os::PATH_SEPARATOR);
    if (slash == nullptr) return false;
    slash[1] = '\0';

    char name[MAX_PATH_CHARS + 1];
    size_t nameLength = std::strlen(fileName);
    if (nameLength > MAX_PATH_CHARS) return false;
    std::memcpy(name, fileName, nameLength + 1);
    if (m_dwFlags & LOG_FILE_PER_PROCESS) {
        char* dot = std::strrchr(name, '.');
        if (dot == nullptr) dot = name + nameLength;
        char suffix[1100];
        int suffixLength = FormatText(suffix, "#%d.log", static_cast<int>(os::GetCurrentProcessId()));
        if (static_cast<size_t>(dot - name) + suffixLength > MAX_PATH_CHARS) return false;
        std::memcpy(dot, suffix, suffixLength + 1);
    }
    size_t dirLength = std::strlen(exe);
    size_t total = dirLength + std::strlen(name);
    if (total > MAX_PATH_CHARS || total >= capacity) return false;
    std::memcpy(path, exe, dirLength);
    std::memcpy(path + dirLength, name, std::strlen(name) + 1);
    return true;
}

void CDebugLog::Write(const char* prefix, const char* format, va_list args) {
    CLockGuard<CCriticalSectionLock> guard(&m_cs);
    char* line = prefix ? g_exceptionLine : g_messageLine;
    size_t length = 0;
    if (prefix) {
        length = std::strlen(prefix);
        // The prefix, the longest text, CR LF and the terminator fit the line.
        assert(length + MAX_FORMATTED + 3 <= LINE_BUFFER_SIZE);
        std::memcpy(line, prefix, length);
    }
    // FormatV writes at most 1024 characters, which leaves room for the prefix and CR LF. Its count
    // is not trusted for a cut text: some wvsprintfA versions count differently or omit the zero.
    char* text = line + length;
    text[MAX_FORMATTED] = '\0';
    os::FormatV(text, format ? format : "", args);
    length += strnlen(text, MAX_FORMATTED);
    line[length] = '\0';
    if (length == 0 || line[length - 1] != '\n') {
        line[length++] = '\r';
        line[length++] = '\n';
        line[length] = '\0';
    }
    if ((m_dwFlags & LOG_TO_FILE) && m_hFile != nullptr) os::WriteFile(m_hFile, line, static_cast<uint32_t>(length));
    if (m_dwFlags & LOG_TO_DEBUGGER) os::OutputDebugString(line);
    if (m_pCapture) m_pCapture->OnLogLine(line, length);
}

CLogCapture* SetLogCaptureForTest(CLogCapture* capture) {
    CLogCapture* previous;
    {
        CLockGuard<CCriticalSectionLock> guard(&g_debugLog.m_cs);
        previous = g_debugLog.m_pCapture;
        if (previous == nullptr && capture != nullptr) g_debugLog.m_dwFlagsBeforeCapture = g_debugLog.m_dwFlags;
        g_debugLog.m_pCapture = capture;
        // A private high bit keeps the log's single "is it on" test true while a capture listens;
        // it selects no output of its own.
        g_debugLog.m_dwFlags = capture ? (g_debugLog.m_dwFlagsBeforeCapture | 0x80000000u) : g_debugLog.m_dwFlagsBeforeCapture;
    }
    return previous;
}

void LogMessage(const char* format, ...) {
    if (!g_debugLog.IsOn()) return;
    va_list args;
    va_start(args, format);
    g_debugLog.Write(nullptr, format, args);
    va_end(args);
}

void LogException(const char* format, ...) {
    if (!g_debugLog.IsOn()) return;
    va_list args;
    va_start(args, format);
    g_debugLog.Write(EXCEPTION_PREFIX, format, args);
    va_end(args);
}

void CDebugTrace::Trace(int level, const char* format, va_list args) {
    if (m_pNext != nullptr) {
        m_pNext->Trace(level, format, args);
        return;
    }
    if (m_nLevel == 0 || m_nLevel > level) return;
    char message[TRACE_BUFFER_SIZE];
    int n = std::vsnprintf(message, sizeof message, format ? format : "", args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof message) return;
    char text[TRACE_BUFFER_SIZE];
    if (m_bProcessId && m_bThreadId)
        n = std::snprintf(text, sizeof text, "0x%04X:0x%04X : %s", static_cast<unsigned>(os::GetCurrentProcessId()),
                          static_cast<unsigned>(os::GetCurrentThreadId()), message);
    else if (m_bProcessId)
        n = std::snprintf(text, sizeof text, "0x%04X : %s", static_cast<unsigned>(os::GetCurrentProcessId()), message);
    else if (m_bThreadId)
        n = std::snprintf(text, sizeof text, "0x%04X : %s", static_cast<unsigned>(os::GetCurrentThreadId()), message);
    else
        n = std::snprintf(text, sizeof text, "%s", message);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return;
    Output(text);
}

void CDebugStringTrace::Output(const char* text) { os::OutputDebugString(text); }

namespace {

// Hands the lower layers' DebugTrace calls to g_debugTrace from the end of its construction to the
// start of its destruction.
class CTraceChannelSink : public ILogSink {
public:
    CTraceChannelSink() { SetLogSink(this); }
    ~CTraceChannelSink() { SetLogSink(nullptr); }
    CTraceChannelSink(const CTraceChannelSink&) = delete;
    CTraceChannelSink& operator=(const CTraceChannelSink&) = delete;

    void Trace(const char* format, va_list args) override {
        if (g_debugTrace.m_pNext == nullptr &&
            (g_debugTrace.m_nLevel == 0 || g_debugTrace.m_nLevel > TRACE_DEFAULT_LEVEL))
            return;
        g_debugTrace.Trace(TRACE_DEFAULT_LEVEL, format, args);
    }
};

// Defined after g_debugTrace, so built after it and destroyed before it.
CTraceChannelSink g_traceChannelSink;

}  // namespace

}  // namespace vantrel
