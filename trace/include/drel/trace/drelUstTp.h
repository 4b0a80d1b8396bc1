// Tracepoints of the provider drel_ust: fault codes and the loop figures of
// the robot's processes. Fire them with
//   lttng_ust_tracepoint(drel_ust, drel_fault_code, code);
// which costs one load and test while no trace records the event. The
// tracepoint objects live in libdreltrace; link it to fire them.
#undef LTTNG_UST_TRACEPOINT_PROVIDER
#define LTTNG_UST_TRACEPOINT_PROVIDER drel_ust

#undef LTTNG_UST_TRACEPOINT_INCLUDE
#define LTTNG_UST_TRACEPOINT_INCLUDE "drel/trace/drelUstTp.h"

#if !defined(DREL_TRACE_DREL_UST_TP_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define DREL_TRACE_DREL_UST_TP_H

#include <lttng/tracepoint.h>

LTTNG_UST_TRACEPOINT_EVENT(drel_ust, drel_fault_code,
                           LTTNG_UST_TP_ARGS(int, code),
                           LTTNG_UST_TP_FIELDS(lttng_ust_field_integer(int, code, code)))

LTTNG_UST_TRACEPOINT_EVENT(drel_ust, qnr_anim_loop_duration,
                           LTTNG_UST_TP_ARGS(long long, duration),
                           LTTNG_UST_TP_FIELDS(lttng_ust_field_integer(long long, duration, duration)))

LTTNG_UST_TRACEPOINT_EVENT(drel_ust, qnr_robot_loop_duration,
                           LTTNG_UST_TP_ARGS(long long, duration),
                           LTTNG_UST_TP_FIELDS(lttng_ust_field_integer(long long, duration, duration)))

LTTNG_UST_TRACEPOINT_EVENT(drel_ust, qnr_robot_robot_loop_period,
                           LTTNG_UST_TP_ARGS(long long, delay),
                           LTTNG_UST_TP_FIELDS(lttng_ust_field_integer(long long, delay, delay)))

LTTNG_UST_TRACEPOINT_EVENT(drel_ust, qnr_engine_loop_duration,
                           LTTNG_UST_TP_ARGS(long long, duration),
                           LTTNG_UST_TP_FIELDS(lttng_ust_field_integer(long long, duration, duration)))

#endif  // DREL_TRACE_DREL_UST_TP_H

#include <lttng/tracepoint-event.h>
