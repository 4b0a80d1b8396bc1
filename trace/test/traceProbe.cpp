// Fires drel_fault_code with the code given as the first argument and
// mirrors one error and one debug log event into the trace log, then exits 0.
#include <cstdlib>
#include <cstdio>

#include "drel/trace/drelUstTp.h"
#include "drel/trace/traceLogMirror.h"
#include "drel/util/logging/logging.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <fault code>\n", argv[0]);
    return 2;
  }
  const int code = atoi(argv[1]);
  Drel::Trace::InstallTraceLogMirror();
  lttng_ust_tracepoint(drel_ust, drel_fault_code, code);
  lttng_ust_tracepoint(drel_ust, qnr_anim_loop_duration, 33000LL);
  LOG_ERROR("TraceProbe.main.Mirrored", "fault code %d", code);
  LOG_DEBUG("Trace", "TraceProbe.main.Debug", "debug %d", code);
  Drel::Trace::RemoveTraceLogMirror();
  return 0;
}
