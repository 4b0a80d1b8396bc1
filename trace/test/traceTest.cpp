/*
 * Checks the tracepoints and the log mirror inside one process that no trace session records. The
 * first test fires events of both providers directly; the second sends events through the LOG_*
 * macros with the mirror installed and watches the ordinary logger. The hook is global to the
 * process, so the second test must leave it empty.
 */
#include <gtest/gtest.h>

#include "drel/testing/captureLogger.h"
#include "drel/trace/drelUstLogTp.h"
#include "drel/trace/drelUstTp.h"
#include "drel/trace/traceLogMirror.h"
#include "drel/util/logging/logging.h"

namespace {

// Without a trace session every tracepoint is disabled and firing it is a
// no-op the process carries on from.
TEST(DrelTrace, FiringWithoutSessionIsHarmless) {
  // This fails if a session on the machine is recording the event while the test runs.
  EXPECT_FALSE(lttng_ust_tracepoint_enabled(drel_ust, drel_fault_code));
  lttng_ust_tracepoint(drel_ust, drel_fault_code, 917);
  lttng_ust_tracepoint(drel_ust, qnr_anim_loop_duration, 33000LL);
  lttng_ust_tracepoint(drel_ust, qnr_robot_loop_duration, 5000LL);
  lttng_ust_tracepoint(drel_ust, qnr_robot_robot_loop_period, 10000LL);
  lttng_ust_tracepoint(drel_ust, qnr_engine_loop_duration, 60000LL);
  lttng_ust_tracepoint(drel_ust_log, error, "f.cpp", 1, "fn", "Event", "text");
  SUCCEED();
}

// Stands for a hook installed by someone else; only its address matters.
void ForeignHook(Drel::Util::LogLevel, const char*, int, const char*, const char*, const char*) {}

TEST(DrelTrace, MirrorKeepsTheLoggerAndRemovesOnlyItself) {
  Drel::Testing::CaptureLogger logs;
  Drel::Trace::InstallTraceLogMirror();
  ASSERT_NE(Drel::Util::GetTraceLogHook(), nullptr);
  LOG_ERROR("DrelTrace.Test.Error", "code %d", 7);
  LOG_WARNING("DrelTrace.Test.Warning", "w");
  LOG_INFO("Trace", "DrelTrace.Test.Info", "i");
  LOG_DEBUG("Trace", "DrelTrace.Test.Debug", "d");
  EXPECT_TRUE(logs.HasText("DrelTrace.Test.Error", "code 7"));
  EXPECT_EQ(logs.Count("DrelTrace.Test.Warning"), 1u);
  EXPECT_EQ(logs.Count("DrelTrace.Test.Info"), 1u);
  EXPECT_EQ(logs.Count("DrelTrace.Test.Debug"), 0u);  // trace log only
  Drel::Trace::RemoveTraceLogMirror();
  EXPECT_EQ(Drel::Util::GetTraceLogHook(), nullptr);

  // With another hook in place, removing the mirror must leave that hook alone.
  Drel::Util::SetTraceLogHook(&ForeignHook);
  Drel::Trace::RemoveTraceLogMirror();
  EXPECT_EQ(Drel::Util::GetTraceLogHook(), &ForeignHook);
  Drel::Util::SetTraceLogHook(nullptr);
  Drel::Util::sClearErrG();
}

}  // namespace
