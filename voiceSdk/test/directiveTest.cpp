// Directives from text, and the sequencer's routing and ordering rules.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <condition_variable>

#include "alexaClientSDK/directive.h"
#include "sdkLogCapture.h"

namespace alexaClientSDK {
namespace {

using namespace std::chrono_literals;

// Pastes its arguments into the JSON unescaped, so they must hold no quotes or backslashes, and
// payload must itself be JSON text. An empty dialogRequestId leaves its key out: ("Speech",
// "Note", "m3") gives
// {"directive":{"header":{"namespace":"Speech","name":"Note","messageId":"m3"},"payload":{}}}.
std::string directiveText(const std::string& ns, const std::string& name, const std::string& messageId,
                          const std::string& dialogRequestId = "", const std::string& payload = "{}") {
  std::string header = R"("namespace":")" + ns + R"(","name":")" + name + R"(","messageId":")" + messageId + "\"";
  if (!dialogRequestId.empty()) header += R"(,"dialogRequestId":")" + dialogRequestId + "\"";
  return R"({"directive":{"header":{)" + header + R"(},"payload":)" + payload + "}}";
}

// Drops the parse status, so text that does not parse comes back as a null pointer.
std::shared_ptr<AVSDirective> makeDirective(const std::string& text) {
  return std::shared_ptr<AVSDirective>(AVSDirective::create(text, nullptr, "ctx").first);
}

// Keeps what went to the service.
class RecordingSender : public MessageSenderInterface {
 public:
  void sendMessage(std::shared_ptr<MessageRequest> request) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _sent.push_back(request->getJsonContent());
    _changed.notify_all();
  }
  // The parsed events, waiting until there are count.
  std::vector<Json::Value> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate also covers events sent before the wait began. A time-out is not reported:
    // after 5 s the caller gets what is there, so it has to check the size.
    _changed.wait_for(lock, 5s, [&] { return _sent.size() >= count; });
    std::vector<Json::Value> events;
    for (const auto& text : _sent) {
      Json::Value value;
      // A text that is not JSON makes the extraction throw, which fails the test that waits.
      std::istringstream in(text);
      in >> value;
      events.push_back(value);
    }
    return events;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _sent;
};

// Records the calls it gets as "call:messageId"; keeps result reporters.
class RecordingAgent : public CapabilityAgent {
 public:
  RecordingAgent(const std::string& ns, std::vector<std::pair<std::string, bool>> names,
                 std::shared_ptr<ExceptionEncounteredSenderInterface> sender)
      : CapabilityAgent(ns, std::move(sender)), _names(std::move(names)) {}
  DirectiveHandlerConfiguration getConfiguration() const override {
    DirectiveHandlerConfiguration configuration;
    // The flag given with each name decides only whether it blocks; the medium is the same for
    // all.
    for (const auto& [name, blocking] : _names) {
      configuration[{_namespace, name}] = BlockingPolicy(BlockingPolicy::MEDIUM_AUDIO, blocking);
    }
    return configuration;
  }
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override {
    record("immediately:" + directive->getMessageId());
  }
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override {
    record("pre:" + info->directive->getMessageId());
  }
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override {
    {
      // Stored before the call is recorded, so a test that has seen "handle:m1" can complete m1 at
      // once. The scope ends the lock first because record() takes the same mutex, which is not
      // recursive.
      std::lock_guard<std::mutex> lock(_mutex);
      _open[info->directive->getMessageId()] = info;
    }
    record("handle:" + info->directive->getMessageId());
  }
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override {
    record("cancel:" + info->directive->getMessageId());
  }
  // Stands in for an agent finishing its work. messageId must be one handleDirective has stored,
  // since the entry is used without a null check. The result is set outside the lock, so that a
  // call back into this agent from there can still record.
  void complete(const std::string& messageId) {
    std::shared_ptr<DirectiveInfo> info;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      info = _open[messageId];
    }
    info->result->setCompleted();
    removeDirective(messageId);
  }
  // Gives all calls so far, which may be more or, after 5 s, fewer than count. Comparing the whole
  // list therefore catches missing, extra and misplaced calls.
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, 5s, [&] { return _calls.size() >= count; });
    return _calls;
  }
  // Does not wait, for checking that nothing more has come.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
  }

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(call);
    _changed.notify_all();
  }
  std::vector<std::pair<std::string, bool>> _names;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _calls;
  std::map<std::string, std::shared_ptr<DirectiveInfo>> _open;
};

TEST(AVSDirective, OnlyWellFormedDirectivesAreMade) {
  using P = AVSDirective::ParseStatus;
  // A key of the wrong type counts as missing: namespace 7 or dialogRequestId 3 gives
  // ERROR_MISSING_HEADER_KEYS, a payload of "text" gives ERROR_MISSING_PAYLOAD. Leaving
  // dialogRequestId out is no error, as the rows without a payload get past the header check. The
  // last row nests 100000 arrays, which has to end in a status and not in an exhausted stack.
  const std::pair<std::string, P> cases[] = {
      {directiveText("Speech", "Speak", "m1", "d1", R"({"url":"cid:a"})"), P::SUCCESS},
      {"not json", P::ERROR_INVALID_JSON},
      {"[1,2]", P::ERROR_INVALID_JSON},
      {R"({"event":{}})", P::ERROR_MISSING_DIRECTIVE_KEY},
      {R"({"directive":{"payload":{}}})", P::ERROR_MISSING_HEADER_KEYS},
      {R"({"directive":{"header":{"namespace":"A","name":"B"},"payload":{}}})", P::ERROR_MISSING_HEADER_KEYS},
      {R"({"directive":{"header":{"namespace":7,"name":"B","messageId":"m"},"payload":{}}})",
       P::ERROR_MISSING_HEADER_KEYS},
      {R"({"directive":{"header":{"namespace":"A","name":"B","messageId":"m","dialogRequestId":3},"payload":{}}})",
       P::ERROR_MISSING_HEADER_KEYS},
      {R"({"directive":{"header":{"namespace":"A","name":"B","messageId":"m"}}})", P::ERROR_MISSING_PAYLOAD},
      {R"({"directive":{"header":{"namespace":"A","name":"B","messageId":"m"},"payload":"text"}})",
       P::ERROR_MISSING_PAYLOAD},
      {std::string(100000, '[') + std::string(100000, ']'), P::ERROR_INVALID_JSON},
  };
  for (const auto& [text, status] : cases) {
    // Cut short because the last row is 200000 characters long.
    SCOPED_TRACE(text.substr(0, 80));
    auto [directive, parsed] = AVSDirective::create(text, nullptr, "");
    EXPECT_EQ(parsed, status);
    // Pointer and status must agree: a directive exactly on SUCCESS.
    EXPECT_EQ(directive != nullptr, status == P::SUCCESS);
  }
  auto directive = makeDirective(directiveText("Speech", "Speak", "m1", "d1", R"({"url":"cid:a"})"));
  EXPECT_EQ(directive->getNamespace(), "Speech");
  EXPECT_EQ(directive->getDialogRequestId(), "d1");
  EXPECT_EQ(directive->getPayload(), R"({"url":"cid:a"})");
}

// Builds the chain the tests drive: the sequencer reports through exceptions, which sends through
// sender, so each is made before its user. The tests rely on Speak blocking and Note not blocking.
class SequencerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender = std::make_shared<RecordingSender>();
    exceptions = ExceptionEncounteredSender::create(sender);
    sequencer = DirectiveSequencer::create(exceptions);
    agent = std::make_shared<RecordingAgent>("Speech", std::vector<std::pair<std::string, bool>>{{"Speak", true},
                                                                                                 {"Note", false}},
                                             exceptions);
    ASSERT_TRUE(sequencer->addDirectiveHandler(agent));
  }
  // Runs while the agent and the sender are still alive, before the fixture's members are
  // destroyed.
  void TearDown() override { sequencer->shutdown(); }

  std::shared_ptr<RecordingSender> sender;
  std::shared_ptr<ExceptionEncounteredSender> exceptions;
  std::shared_ptr<DirectiveSequencer> sequencer;
  std::shared_ptr<RecordingAgent> agent;
};

TEST_F(SequencerTest, NullDirectiveIsRefusedWithAnErrorEntry) {
  SdkLogCapture log;
  EXPECT_FALSE(sequencer->onDirective(nullptr));
  EXPECT_TRUE(log.contains("DirectiveSequencer:onDirectiveFailed:reason=nullptrDirective"));
}

TEST_F(SequencerTest, OneHandlerPerNamespaceAndName) {
  // Claims just one of the agent's two names, with another policy; the overlap on Speak alone is
  // enough for a refusal until the agent is removed.
  auto rival = std::make_shared<RecordingAgent>("Speech", std::vector<std::pair<std::string, bool>>{{"Speak", false}},
                                                exceptions);
  EXPECT_FALSE(sequencer->addDirectiveHandler(rival));
  EXPECT_TRUE(sequencer->removeDirectiveHandler(agent));
  EXPECT_TRUE(sequencer->addDirectiveHandler(rival));
}

TEST_F(SequencerTest, BlockingDirectiveHoldsTheNextOfItsDialogUntilItsResult) {
  sequencer->setDialogRequestId("d1");
  ASSERT_TRUE(sequencer->onDirective(makeDirective(directiveText("Speech", "Speak", "m1", "d1"))));
  ASSERT_TRUE(sequencer->onDirective(makeDirective(directiveText("Speech", "Note", "m2", "d1"))));
  // Accepted and dropped later: true from onDirective does not promise that a handler will see the
  // directive. Here d0 is not the current dialog d1.
  ASSERT_TRUE(sequencer->onDirective(makeDirective(directiveText("Speech", "Note", "old", "d0"))));
  // Without a dialog id it goes to handleDirectiveImmediately, but that names the method, not a
  // place ahead in the queue: m3 too is held until m1 completes.
  ASSERT_TRUE(sequencer->onDirective(makeDirective(directiveText("Speech", "Note", "m3"))));
  EXPECT_EQ(agent->waitFor(2), (std::vector<std::string>{"pre:m1", "handle:m1"}));
  // Gives a directive let through too early time to show; waitFor(2) returns as soon as m1 is
  // handled.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(agent->calls().size(), 2u) << "m2 waits for m1";
  agent->complete("m1");
  // Two calls for m1, two for m2 and one for m3 make five, with none for "old".
  EXPECT_EQ(agent->waitFor(5), (std::vector<std::string>{"pre:m1", "handle:m1", "pre:m2", "handle:m2",
                                                         "immediately:m3"}))
      << "the other dialog's directive is dropped";
}

TEST_F(SequencerTest, ANewDialogCancelsTheBlockedDirective) {
  sequencer->setDialogRequestId("d1");
  sequencer->onDirective(makeDirective(directiveText("Speech", "Speak", "m1", "d1")));
  // m1 must be under way before the dialog changes, or the list could lack its handle call.
  agent->waitFor(2);
  sequencer->setDialogRequestId("d2");
  sequencer->onDirective(makeDirective(directiveText("Speech", "Note", "m2", "d2")));
  // The cancel comes before anything of the new dialog, and m1 needs no result for m2 to run.
  EXPECT_EQ(agent->waitFor(5), (std::vector<std::string>{"pre:m1", "handle:m1", "cancel:m1", "pre:m2", "handle:m2"}));
}

TEST_F(SequencerTest, UnknownDirectivesAndNonDirectivesGoBackAsExceptionEncountered) {
  // The first text is a well-formed directive that no handler takes, so the sequencer reports it;
  // the second never becomes a directive, so the interpreter does.
  MessageInterpreter interpreter(exceptions, sequencer, std::make_shared<AttachmentManager>());
  const auto unknown = directiveText("Nobody", "Knows", "m9");
  interpreter.receive("ctx", unknown);
  interpreter.receive("ctx", "{\"not\": \"a directive\"}");
  const auto events = sender->waitFor(2);
  ASSERT_EQ(events.size(), 2u);
  struct Expected {
    const char* type;
    // The text as received, down to its spacing, is expected back in the event.
    std::string unparsed;
  };
  const Expected expected[] = {{"UNSUPPORTED_OPERATION", unknown},
                               {"UNEXPECTED_INFORMATION_RECEIVED", "{\"not\": \"a directive\"}"}};
  // The sequencer's worker and the interpreter send from different threads.
  for (const auto& e : expected) {
    // Each expected report is looked for among all events, since their order is not fixed.
    bool found = false;
    for (const auto& event : events) {
      EXPECT_EQ(event["event"]["header"]["namespace"].asString(), "System");
      EXPECT_EQ(event["event"]["header"]["name"].asString(), "ExceptionEncountered");
      const auto& payload = event["event"]["payload"];
      found = found || (payload["error"]["type"].asString() == e.type && payload["unparsedDirective"] == e.unparsed);
    }
    EXPECT_TRUE(found) << e.type;
  }
}

TEST_F(SequencerTest, DisabledSequencerRefusesDirectives) {
  sequencer->disable();
  // The refused directive is not kept for later: after enable() the same message is sent again and
  // a single call is expected.
  EXPECT_FALSE(sequencer->onDirective(makeDirective(directiveText("Speech", "Note", "m1"))));
  sequencer->enable();
  EXPECT_TRUE(sequencer->onDirective(makeDirective(directiveText("Speech", "Note", "m1"))));
  EXPECT_EQ(agent->waitFor(1), std::vector<std::string>{"immediately:m1"});
}

}  // namespace
}  // namespace alexaClientSDK
