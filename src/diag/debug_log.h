// The debug log (g_debugLog: file "Vantrel.log" beside the host's executable and/or debugger
// output, switched by the registry value DebugLog) and the trace channel (g_debugTrace, level 0).
#ifndef VANTREL_DIAG_DEBUG_LOG_H
#define VANTREL_DIAG_DEBUG_LOG_H

namespace vantrel {

// One line each, wvsprintfA formats; CR LF appended unless the text ends with a line feed. Return at
// once, without locking or formatting, while the log is off.
void LogMessage(const char* format, ...);
void LogException(const char* format, ...);  // "Exception: " in front
// Trace at level 3 on g_debugTrace; nothing while its level is 0.
void DebugTrace(const char* format, ...);

}  // namespace vantrel

#endif
