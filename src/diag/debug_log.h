// The debug log (g_debugLog: file "Vantrel.log" beside the host's executable and/or debugger
// output, switched by the registry value DebugLog) and the trace channel (g_debugTrace, level 0).
//
// Both are built when the module is loaded (the log first) and destroyed at unload in the reverse
// order; the log's state is fixed for the life of the module.
//
// Capturing in a test, in-process:
//   - Log lines: derive from CLogCapture and install it with SetLogCaptureForTest(&capture); every
//     line LogMessage or LogException finishes (CR LF included) is then handed to it, also while the
//     log is otherwise off. CLogLineCollector does this and keeps the lines. Install and remove it
//     while no other thread logs; remove it (SetLogCaptureForTest(nullptr)) before it is destroyed.
//   - Traces: give a CTraceCollector (below) a level of 3 or more and set g_debugTrace.m_pNext to
//     it; DebugTrace then hands every message to it. Reset m_pNext to null afterwards.
#ifndef VANTREL_DIAG_DEBUG_LOG_H
#define VANTREL_DIAG_DEBUG_LOG_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "platform/critical_section_lock.h"
#include "platform/os.h"

namespace vantrel {

// One line each, wvsprintfA formats; CR LF appended unless the text ends with a line feed. Return at
// once, without locking or formatting, while the log is off.
void LogMessage(const char* format, ...);
void LogException(const char* format, ...);  // "Exception: " in front
// DebugTrace (base/log_sink.h) traces at level 3 on g_debugTrace; nothing while its level is 0.

constexpr int TRACE_DEFAULT_LEVEL = 3;

// Sees every finished log line; see the top of this header.
class CLogCapture {
public:
    virtual ~CLogCapture() = default;
    // line is not zero-terminated; called with the log's lock held, so it must not log itself.
    virtual void OnLogLine(const char* line, size_t length) = 0;
};

class CLogLineCollector : public CLogCapture {
public:
    void OnLogLine(const char* line, size_t length) override { lines.emplace_back(line, length); }
    std::vector<std::string> lines;
};

// Answers the capture installed before. Test use only.
CLogCapture* SetLogCaptureForTest(CLogCapture* capture);

class CDebugLog {
public:
    static constexpr uint32_t LOG_TO_FILE = 1;
    static constexpr uint32_t LOG_FILE_PER_PROCESS = 2;
    static constexpr uint32_t LOG_TO_DEBUGGER = 4;

    // Reads DebugLog, opens fileName beside the executable when asked to, writes the start line.
    explicit CDebugLog(const char* fileName);
    ~CDebugLog();
    CDebugLog(const CDebugLog&) = delete;
    CDebugLog& operator=(const CDebugLog&) = delete;

    bool IsOn() const { return m_dwFlags != 0; }
    // prefix may be null. The caller has tested IsOn.
    void Write(const char* prefix, const char* format, va_list args);

    uint32_t m_dwFlags;
    os::FileHandle m_hFile;  // null while no file is open
    CCriticalSectionLock m_cs;

private:
    friend CLogCapture* SetLogCaptureForTest(CLogCapture* capture);
    bool BuildPath(const char* fileName, char* path, size_t capacity);

    CLogCapture* m_pCapture GUARDED_BY(m_cs) = nullptr;
    uint32_t m_dwFlagsBeforeCapture GUARDED_BY(m_cs) = 0;
};

// Level 0 emits nothing. m_pNext, when set, takes over every call.
class CDebugTrace {
public:
    CDebugTrace() : m_nLevel(0), m_bThreadId(0), m_bProcessId(0), m_pNext(nullptr) {}
    virtual ~CDebugTrace() = default;
    virtual void Output(const char* text) = 0;

    // _vsnprintf formats; a message or finished text longer than 2047 characters is dropped.
    void Trace(int level, const char* format, va_list args);

    int32_t m_nLevel;
    uint32_t m_bThreadId;
    uint32_t m_bProcessId;
    CDebugTrace* m_pNext;
};

class CDebugStringTrace : public CDebugTrace {
public:
    CDebugStringTrace() {
        m_bThreadId = 1;
        m_bProcessId = 1;
    }
    void Output(const char* text) override;
};

// Keeps every text it is given; for tests. Its own ids are off, so it receives the bare message.
class CTraceCollector : public CDebugTrace {
public:
    void Output(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

extern CDebugLog g_debugLog;
extern CDebugStringTrace g_debugTrace;

}  // namespace vantrel

#endif
