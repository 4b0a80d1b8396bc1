// The tracepoint definitions and probes of both providers live here, so a
// process that links libdreltrace registers them once at load time. Without
// a session daemon the tracepoints stay disabled and firing one is a test.
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#define LTTNG_UST_TRACEPOINT_DEFINE
#include "drel/trace/drelUstTp.h"
