// Child program for debug_log_test: the log is built when the program loads, so every case runs
// in a fresh process. Each argument is one action:
//   msg:TEXT    LogMessage(TEXT) with TEXT as the format ("\n" in TEXT stands for a line feed)
//   exc:TEXT    LogException(TEXT)
//   trace:TEXT  DebugTrace("%s", TEXT)
//   state       prints "flags=<m_dwFlags> file=<0|1> pid=<process id>" to standard output
//   offcheck    with the log off: LogMessage must neither format (a bad %s argument would crash)
//               nor wait for the log's lock, which another thread holds meanwhile
// On Windows the debugger output is copied to standard error, where Linux puts it anyway.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "diag/debug_log.h"
#include "platform/os.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {
LONG CALLBACK CopyDebugString(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
    if (length > 0 && text[length - 1] == '\0') --length;
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// The log writes its start line while the program loads, so the copy must be in place before it.
struct InstallDebugStringCopy {
    InstallDebugStringCopy() {
        _setmode(_fileno(stderr), _O_BINARY);  // keep the log's own line ends
        AddVectoredExceptionHandler(1, CopyDebugString);
    }
};
InstallDebugStringCopy g_install __attribute__((init_priority(101)));
}  // namespace
#endif

namespace {

std::string Unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

int OffCheck() {
    using vantrel::g_debugLog;
    std::promise<void> locked, release;
    std::thread holder([&] {
        g_debugLog.m_cs.Lock();
        locked.set_value();
        release.get_future().wait();
        g_debugLog.m_cs.Unlock();
    });
    locked.get_future().wait();
    auto logged = std::async(std::launch::async, [] {
        for (int i = 0; i < 1000; ++i) vantrel::LogMessage("%s %s", reinterpret_cast<const char*>(1), "x");
    });
    bool done = logged.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    holder.join();
    std::printf(done ? "offcheck=ok\n" : "offcheck=blocked\n");
    std::fflush(stdout);
    return done ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "msg:", 4) == 0) {
            vantrel::LogMessage(Unescape(arg + 4).c_str());
        } else if (std::strncmp(arg, "exc:", 4) == 0) {
            vantrel::LogException(Unescape(arg + 4).c_str());
        } else if (std::strncmp(arg, "trace:", 6) == 0) {
            vantrel::DebugTrace("%s", arg + 6);
        } else if (std::strcmp(arg, "state") == 0) {
            std::printf("flags=%u file=%d pid=%u\n", static_cast<unsigned>(vantrel::g_debugLog.m_dwFlags),
                        vantrel::g_debugLog.m_hFile != nullptr ? 1 : 0,
                        static_cast<unsigned>(vantrel::os::GetCurrentProcessId()));
            std::fflush(stdout);
        } else if (std::strcmp(arg, "offcheck") == 0) {
            if (OffCheck() != 0) return 3;
        } else {
            std::fprintf(stderr, "unknown action %s\n", arg);
            return 2;
        }
    }
    return 0;
}
