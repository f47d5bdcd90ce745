// Where the layers below the debug log send their trace lines, without knowing the log. The
// diagnostics layer installs its trace channel here when the module is loaded and removes it at
// unload; while no sink is installed, DebugTrace drops its message.
#ifndef VANTREL_BASE_LOG_SINK_H
#define VANTREL_BASE_LOG_SINK_H

#include <cstdarg>

namespace vantrel {

class ILogSink {
public:
    // One trace message at level 3, formatted as vsnprintf does. May be called from any thread.
    virtual void Trace(const char* format, va_list args) = 0;

protected:
    ~ILogSink() = default;
};

// Installs sink (null removes it) and answers the one installed before. Install and remove while
// no other thread traces: in static construction and destruction.
ILogSink* SetLogSink(ILogSink* sink);

// Trace at level 3 through the installed sink.
void DebugTrace(const char* format, ...);

}  // namespace vantrel

#endif
