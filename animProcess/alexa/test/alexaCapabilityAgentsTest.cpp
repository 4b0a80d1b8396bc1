// The wrapper reports each directive to the client and leaves the wrapped
// agent's view unchanged; the template stub takes its two directives
// silently, where without it the sequencer refuses them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "animProcess/alexa/alexaCapabilityWrapper.h"
#include "animProcess/alexa/alexaTemplateRuntimeStub.h"

namespace Drel {
namespace Zorvel {
namespace {

using namespace alexaClientSDK;

// Checks two directive handlers by the traces they leave. For the wrapper, Drive makes the same
// calls on a bare RecordingAgent and on a wrapped one; agent, results and Drive all append to one
// log, so comparing the two logs compares the order of calls as well as their content. For the
// template stub, a real DirectiveSequencer is fed directives and the exceptions it sends are
// counted, with and without the stub registered. The directives are parsed from JSON text made
// here, with the message id doubling as the payload's token so that a report can be told apart by
// its payload.
std::shared_ptr<AVSDirective> MakeDirective(const std::string& nameSpace, const std::string& name,
                                            const std::string& messageId, const std::string& dialogId = "") {
  std::string text = "{\"directive\":{\"header\":{\"namespace\":\"" + nameSpace + "\",\"name\":\"" + name +
                     "\",\"messageId\":\"" + messageId + "\"";
  if (!dialogId.empty()) text += ",\"dialogRequestId\":\"" + dialogId + "\"";
  text += "},\"payload\":{\"token\":\"" + messageId + "\"}}}";
  auto made = AVSDirective::create(text, nullptr, "");
  return std::shared_ptr<AVSDirective>(std::move(made.first));
}

// Writes into the agent's own log, which places a result between the agent's calls where it
// happened. The pointer is not owned, so the log must outlive every result.
class RecordingResult : public DirectiveHandlerResultInterface {
 public:
  explicit RecordingResult(std::vector<std::string>* log) : _log(log) {}
  void setCompleted() override { _log->push_back("completed"); }
  void setFailed(const std::string& description) override { _log->push_back("failed " + description); }

 private:
  std::vector<std::string>* _log;
};

// Writes down every call it gets; completes "Done" directives at once, fails
// "Bad" ones, holds the rest.
class RecordingAgent : public CapabilityAgent {
 public:
  explicit RecordingAgent(std::vector<std::string>* log) : CapabilityAgent("Speaker", nullptr), _log(log) {}
  void handleDirectiveImmediately(std::shared_ptr<AVSDirective> directive) override {
    _log->push_back("immediately " + directive->getMessageId());
  }
  void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override {
    _log->push_back("preHandle " + info->directive->getMessageId());
  }
  void handleDirective(std::shared_ptr<DirectiveInfo> info) override {
    const auto& directive = *info->directive;
    // Records whether a result came along, since a directive handled without one has nothing to
    // report to.
    _log->push_back("handle " + directive.getMessageId() + (info->result ? " with result" : ""));
    // As the SDK's agents do: report, then forget the record.
    if (directive.getName() == "Done" && info->result) info->result->setCompleted();
    if (directive.getName() == "Bad" && info->result) info->result->setFailed("refused");
    // A "Held" directive keeps its record, so that the later cancel by message id still finds it.
    if (directive.getName() != "Held") removeDirective(directive.getMessageId());
  }
  void cancelDirective(std::shared_ptr<DirectiveInfo> info) override {
    _log->push_back(std::string("cancel ") + info->directive->getMessageId() + (info->isCancelled ? " cancelled" : ""));
  }
  // "Bad" is not listed here, yet Drive can send it: Drive calls the handler directly, and only a
  // sequencer would route by this configuration.
  DirectiveHandlerConfiguration getConfiguration() const override {
    return {{{"Speaker", "Done"}, BlockingPolicy(BlockingPolicy::MEDIUM_AUDIO, true)},
            {{"Speaker", "Held"}, BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}};
  }

 private:
  std::vector<std::string>* _log;
};

// The calls a sequencer makes, on any handler.
void Drive(DirectiveHandlerInterface& handler, std::vector<std::string>* log) {
  // The immediate path takes the directive alone, with no pre-handling and no result object.
  handler.handleDirectiveImmediately(MakeDirective("Speaker", "Held", "m1"));
  for (const char* name : {"Done", "Bad", "Held"}) {
    const std::string id = std::string("id") + name;
    // Pre-handling must come first: it files the directive under its message id, and
    // handleDirective gets nothing but that id to find it by.
    handler.preHandleDirective(MakeDirective("Speaker", name, id, "d1"), std::make_unique<RecordingResult>(log));
    log->push_back(handler.handleDirective(id) ? "handled" : "unknown");
  }
  handler.cancelDirective("idHeld");
  // Finished and cancelled directives are forgotten by the handler.
  for (const char* id : {"idDone", "idBad", "idHeld"}) {
    // Handling the id a second time serves as the probe. A handler that still had the record would
    // return true and also run the agent again, leaving an extra "handle" line.
    log->push_back(handler.handleDirective(id) ? "still known" : "forgotten");
  }
}

// The unwrapped run is the reference, so the test states no expected calls of its own; it only
// demands that wrapping changes none of them.
TEST(AlexaCapabilityWrapper, TheWrappedAgentSeesWhatItWouldSeeUnwrapped) {
  std::vector<std::string> unwrappedLog;
  RecordingAgent unwrapped(&unwrappedLog);
  Drive(unwrapped, &unwrappedLog);

  struct Case {
    const char* what;
    bool callbackSet;
  };
  for (const Case& c : {Case{"with a callback", true}, Case{"with an empty callback", false}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    std::vector<std::string> reported;
    // The wrapper gets the address of this object, so it is declared before the wrapper and
    // outlives it. In the second case it stays an empty std::function, which must not be called.
    AlexaDirectiveCallback callback;
    if (c.callbackSet) {
      callback = [&](const std::string& name, const std::string& payload, const std::string& unparsed) {
        EXPECT_NE(unparsed.find("\"directive\""), std::string::npos);
        reported.push_back(name + " " + payload);
      };
    }
    auto agent = std::make_shared<RecordingAgent>(&log);
    auto wrapper = std::make_shared<AlexaCapabilityWrapper>("Speaker", agent, nullptr, &callback);
    EXPECT_EQ(wrapper->getNamespace(), "Speaker");
    EXPECT_EQ(wrapper->getConfiguration().size(), 2u);
    EXPECT_TRUE(wrapper->getConfiguration().at({"Speaker", "Done"}).isBlocking);
    Drive(*wrapper, &log);
    EXPECT_EQ(log, unwrappedLog);
    // Four reports are due: the immediate "m1" and one for each of the three ids handled after
    // pre-handling. The closing probes with forgotten ids add none.
    if (c.callbackSet) {
      // Handled ones only: pre-handling and cancelling are not reported.
      EXPECT_EQ(reported, (std::vector<std::string>{"Held {\"token\":\"m1\"}", "Done {\"token\":\"idDone\"}",
                                                    "Bad {\"token\":\"idBad\"}", "Held {\"token\":\"idHeld\"}"}));
    }
  }
}

// The sequencer may send from a thread of its own while the test waits, so the list is touched
// only under the mutex.
class RecordingExceptionSender : public ExceptionEncounteredSenderInterface {
 public:
  void sendExceptionEncountered(const std::string& unparsed, ExceptionErrorType, const std::string&) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _sent.push_back(unparsed);
    _changed.notify_all();
  }
  // Returns the count actually reached, be it short after the ten seconds or already above the
  // target, so that the caller's comparison for equality can fail either way.
  size_t WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, std::chrono::seconds(10), [&] { return _sent.size() >= count; });
    return _sent.size();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _sent;
};

TEST(AlexaTemplateRuntimeStub, TakesTemplatesSilentlyWhereTheSequencerWouldRefuseThem) {
  for (bool withStub : {false, true}) {
    SCOPED_TRACE(withStub ? "with the stub" : "without the stub");
    auto exceptions = std::make_shared<RecordingExceptionSender>();
    auto sequencer = DirectiveSequencer::create(exceptions);
    ASSERT_TRUE(sequencer);
    auto stub = std::make_shared<AlexaTemplateRuntimeStub>(exceptions);
    if (withStub) {
      ASSERT_TRUE(sequencer->addDirectiveHandler(stub));
    }
    // Makes "d1" the current dialog. "t1" belongs to it and goes through pre-handling and
    // handling, while "t2" has no dialog id and takes the immediate path, so both ways into the
    // stub are used.
    sequencer->setDialogRequestId("d1");
    sequencer->onDirective(MakeDirective("TemplateRuntime", "RenderTemplate", "t1", "d1"));
    sequencer->onDirective(MakeDirective("TemplateRuntime", "RenderPlayerInfo", "t2"));
    // A directive nobody takes, as the marker that the two before were processed.
    sequencer->onDirective(MakeDirective("Nobody", "Takes", "t3"));
    // With the stub only the marker "t3" is refused, which makes 1; without it "t1", "t2" and "t3"
    // are, which makes 3.
    const size_t sent = exceptions->WaitForCount(withStub ? 1 : 3);
    EXPECT_EQ(sent, withStub ? 1u : 3u);
    if (withStub) {
      // The cast picks the interface's overload that takes a message id; false means the id is
      // unknown to the stub.
      EXPECT_FALSE(static_cast<DirectiveHandlerInterface&>(*stub).handleDirective("t1")) << "no record is left behind";
    }
    sequencer->shutdown();
  }
}

TEST(AlexaTemplateRuntimeStub, PublishesItsInterfaceAndItsTwoDirectives) {
  AlexaTemplateRuntimeStub stub(nullptr);
  const auto configurations = stub.getCapabilityConfigurations();
  ASSERT_EQ(configurations.size(), 1u);
  const std::map<std::string, std::string> expected{
      {"type", "AlexaInterface"}, {"interface", "TemplateRuntime"}, {"version", "1.1"}};
  // The whole map is compared, so an added key fails as surely as a missing one.
  EXPECT_EQ((*configurations.begin())->values, expected);
  const auto handled = stub.getConfiguration();
  ASSERT_EQ(handled.size(), 2u);
  for (const char* name : {"RenderTemplate", "RenderPlayerInfo"}) {
    const auto& policy = handled.at({"TemplateRuntime", name});
    EXPECT_EQ(policy.mediums, BlockingPolicy::MEDIUM_VISUAL) << name;
    EXPECT_FALSE(policy.isBlocking) << name;
  }
}

}  // namespace
}  // namespace Zorvel
}  // namespace Drel
