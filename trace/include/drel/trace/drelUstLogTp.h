// The trace log: every log event of the LOG_* macros, one tracepoint per
// level, with its source location. A session picks levels with the usual
// log-level filter (error is LTTng's ERR, warning WARNING, info INFO, debug
// DEBUG). Installed by Drel::Trace::InstallTraceLogMirror().
#undef LTTNG_UST_TRACEPOINT_PROVIDER
#define LTTNG_UST_TRACEPOINT_PROVIDER drel_ust_log

#undef LTTNG_UST_TRACEPOINT_INCLUDE
#define LTTNG_UST_TRACEPOINT_INCLUDE "drel/trace/drelUstLogTp.h"

#if !defined(DREL_TRACE_DREL_UST_LOG_TP_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define DREL_TRACE_DREL_UST_LOG_TP_H

#include <lttng/tracepoint.h>

LTTNG_UST_TRACEPOINT_EVENT_CLASS(drel_ust_log, log_class,
    LTTNG_UST_TP_ARGS(const char*, file, int, line, const char*, function, const char*, event,
                      const char*, text),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_string(file, file)
                        lttng_ust_field_integer(int, line, line)
                        lttng_ust_field_string(function, function)
                        lttng_ust_field_string(event, event)
                        lttng_ust_field_string(text, text)))

#define DREL_UST_LOG_EVENT(level_name, lttng_level)                                              \
  LTTNG_UST_TRACEPOINT_EVENT_INSTANCE(drel_ust_log, log_class, drel_ust_log, level_name,         \
      LTTNG_UST_TP_ARGS(const char*, file, int, line, const char*, function, const char*, event, \
                        const char*, text))                                                      \
  LTTNG_UST_TRACEPOINT_LOGLEVEL(drel_ust_log, level_name, lttng_level)

DREL_UST_LOG_EVENT(error, LTTNG_UST_TRACEPOINT_LOGLEVEL_ERR)
DREL_UST_LOG_EVENT(warning, LTTNG_UST_TRACEPOINT_LOGLEVEL_WARNING)
DREL_UST_LOG_EVENT(info, LTTNG_UST_TRACEPOINT_LOGLEVEL_INFO)
DREL_UST_LOG_EVENT(debug, LTTNG_UST_TRACEPOINT_LOGLEVEL_DEBUG)

#undef DREL_UST_LOG_EVENT

#endif  // DREL_TRACE_DREL_UST_LOG_TP_H

#include <lttng/tracepoint-event.h>
