// The agent's answers apart from the bus, and the replay of the kept fuzz
// inputs of connman's answers.
#include <gtest/gtest.h>

#include "drel/testing/fuzzReplay.h"
#include "varorarurur/wifi/connmanAnswers.h"
#include "varorarurur/wifi/fuzz/connmanAnswerFuzzInput.h"

namespace Drel {
namespace Varorarurur {
namespace {

using ConnmanWifi::AgentAnswer;
using ConnmanWifi::AnswerAgentCall;
using ConnmanWifi::ConnmanAgent;

// The agent's answer to a call with these parameters (a floating value).
AgentAnswer Call(ConnmanAgent& agent, const char* method, GVariant* parameters) {
  // Takes over the floating value, so a caller can pass g_variant_new() straight in and has
  // nothing to release. The reply in the answer is handed back as it came: the test sinks and
  // unrefs it.
  g_variant_ref_sink(parameters);
  AgentAnswer answer = AnswerAgentCall(agent, method, parameters);
  g_variant_unref(parameters);
  return answer;
}

// The retries are counted across calls with the same agent, so a test that needs a fresh count
// needs a fresh agent.
AgentAnswer Report(ConnmanAgent& agent, const char* error) {
  return Call(agent, "ReportError", g_variant_new("(os)", "/net/connman/service/wifi_x", error));
}

TEST(ConnmanAgent, RequestInputGetsWhatTheAppGave) {
  ConnmanAgent agent;
  agent.name = "Home";
  agent.passphrase = SecretText("right-pass", 10);
  GVariant* fields = g_variant_new_parsed("@a{sv} {'Passphrase': <@a{sv} {'Type': <'psk'>}>}");
  // The "@" puts the ready-made dictionary into the tuple and consumes its floating reference, so
  // fields must not be unreferenced afterwards.
  AgentAnswer answer = Call(agent, "RequestInput", g_variant_new("(o@a{sv})", "/x", fields));
  ASSERT_TRUE(answer.errorName.empty());
  ASSERT_NE(answer.reply, nullptr);
  GVariant* reply = g_variant_ref_sink(answer.reply);
  gchar* text = g_variant_print(reply, FALSE);
  // The exact text also fixes the order of the entries: Name before Passphrase.
  EXPECT_STREQ(text, "({'Name': <'Home'>, 'Passphrase': <'right-pass'>},)");
  g_free(text);
  g_variant_unref(reply);

  ConnmanAgent empty;
  // An empty "{}" has no type that the parser could infer, hence the "@a{sv}" in front.
  answer = Call(empty, "RequestInput", g_variant_new("(o@a{sv})", "/x", g_variant_new_parsed("@a{sv} {}")));
  reply = g_variant_ref_sink(answer.reply);
  text = g_variant_print(reply, FALSE);
  EXPECT_STREQ(text, "({},)") << "only what is set";
  g_free(text);
  g_variant_unref(reply);

  // An SSID or passphrase that is no D-Bus text (not UTF-8, or with a NUL)
  // cannot be sent: it is left out instead of breaking the reply.
  ConnmanAgent odd;
  odd.name = std::string("a\0b", 3);
  odd.passphrase = SecretText("\xff\xfe", 2);
  answer = Call(odd, "RequestInput", g_variant_new("(o@a{sv})", "/x", g_variant_new_parsed("@a{sv} {}")));
  reply = g_variant_ref_sink(answer.reply);
  text = g_variant_print(reply, FALSE);
  EXPECT_STREQ(text, "({},)");
  g_free(text);
  g_variant_unref(reply);
}

TEST(ConnmanAgent, ReportErrorRetriesFourTimesAndNotesAWrongPassphrase) {
  ConnmanAgent agent;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Report(agent, "connect-failed").errorName, "net.connman.Agent.Error.Retry");
  EXPECT_EQ(Report(agent, "connect-failed").errorName, "") << "the fifth gets an empty reply";
  EXPECT_EQ(agent.status, ConnmanAgent::kNothingReported);
  // A wrong passphrase is noted in status and not retried. An empty error name with a null reply
  // stands for an empty reply to connman; the wrong-passphrase case of the Connect test sees it
  // arrive as one.
  const AgentAnswer invalid = Report(agent, "invalid-key");
  EXPECT_EQ(invalid.errorName, "");
  EXPECT_EQ(invalid.reply, nullptr);
  EXPECT_EQ(agent.status, kWifiInvalidKey);
}

TEST(ConnmanAgent, OtherCallsAreRefused) {
  ConnmanAgent agent;
  agent.passphrase = SecretText("right-pass", 10);
  // "(ss)" fits neither "(oa{sv})" nor "(os)", although "/x" would do as an object path. The value
  // is sunk once, because all four calls share it.
  GVariant* wrongTypes = g_variant_ref_sink(g_variant_new("(ss)", "/x", "y"));
  for (const char* method : {"RequestInput", "ReportError", "Release", "Cancel"}) {
    const AgentAnswer answer = AnswerAgentCall(agent, method, wrongTypes);
    EXPECT_EQ(answer.errorName, ConnmanWifi::kAgentRefusedError) << method;
    EXPECT_EQ(answer.reply, nullptr);
  }
  g_variant_unref(wrongTypes);
  EXPECT_EQ(agent.status, ConnmanAgent::kNothingReported);
}

TEST(ConnmanAnswerFuzzRegressions, KeptInputsRunCleanly) {
  Testing::ReplayKeptFuzzInputs(CONNMAN_ANSWER_FUZZ_REGRESSIONS, FeedConnmanAnswerFuzzInput);
}

}  // namespace
}  // namespace Varorarurur
}  // namespace Drel
