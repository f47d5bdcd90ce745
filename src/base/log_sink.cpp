#include "base/log_sink.h"

#include <atomic>

namespace vantrel {

namespace {
// Constant-initialised, so that tracing during another file's static construction finds it null
// rather than unbuilt.
std::atomic<ILogSink*> g_logSink{nullptr};
}  // namespace

ILogSink* SetLogSink(ILogSink* sink) { return g_logSink.exchange(sink, std::memory_order_acq_rel); }

void DebugTrace(const char* format, ...) {
    ILogSink* sink = g_logSink.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    va_list args;
    va_start(args, format);
    sink->Trace(format, args);
    va_end(args);
}

}  // namespace vantrel
