// The implementation's bring-up driven as the facade drives it (Init, then
// a tick every few milliseconds) in a real context on resources that name a
// real fakeVoiceService: its folders, the states it reaches, the sign-in it
// reports, and a teardown that leaves no thread behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alexaClientSDK/json.h"
#include "animProcess/alexa/alexa.h"
#include "animProcess/alexa/alexaImpl.h"
#include "animProcess/alexa/alexaTeardownQueue.h"
#include "animProcess/alexa/devShutdownChecker.h"
#include "animProcess/alexa/testing/voiceServiceResources.h"
#include "animProcess/animContext.h"
#include "animProcess/robotDataLoader.h"
#include "coretech/common/data/dataPlatform.h"
#include "drel/testing/captureLogger.h"
#include "fakeServiceProcess.h"

namespace Drel {
namespace Zorvel {
namespace Anim {

// Puts a teardown queue of the test's in the facade.
class AlexaFacadeTestAccess {
 public:
  static void UseTeardowns(Alexa& alexa, std::unique_ptr<AlexaTeardownQueue> teardowns) {
    alexa._teardowns = std::move(teardowns);
  }
};

namespace {

using std::chrono::milliseconds;

// The facade's teardowns, run on a thread of their own as the queue runs
// them, at a moment the test chooses: each at once, to its end, before the
// facade's Push returns (as the queue's thread may when it takes the job at
// once), or held until the test releases them. After each it notes whether
// anything of the client was still owned.
class TestTeardowns : public AlexaTeardownQueue {
 public:
  explicit TestTeardowns(bool held) : _held(held) {}
  ~TestTeardowns() override { Release(); }

  void PushTeardown(std::unique_ptr<Teardown> teardown) override {
    ++pushed;
    if (!_held) {
      std::thread([&] { RunToTheEnd(std::move(teardown)); }).join();
      return;
    }
    AlexaTeardownQueue::PushTeardown(MakeTeardown([this, teardown = std::move(teardown)]() mutable {
      std::unique_lock<std::mutex> lock(_mutex);
      _released.wait(lock, [this] { return _open; });
      lock.unlock();
      RunToTheEnd(std::move(teardown));
    }));
  }
  void Release() {
    std::lock_guard<std::mutex> lock(_mutex);
    _open = true;
    _released.notify_all();
  }

  std::atomic<int> pushed{0};
  std::atomic<int> leftOwned{0};  // teardowns after which a part of the client was still owned

 private:
  void RunToTheEnd(std::unique_ptr<Teardown> teardown) {
    teardown->Run();
    teardown.reset();
    if (PrintRemainingAlexaObjects()) ++leftOwned;
  }

  const bool _held;
  std::mutex _mutex;
  std::condition_variable _released;
  bool _open = false;
};

size_t ThreadCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

struct AuthReport {
  AlexaAuthState state;
  std::string url, code;
  bool error;
};

class AlexaImplBringUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.port(), 0);
    root.WriteFile("/etc/os-version", "1.2.3.4\n");
    resources = DrelTest::ResourcesWithVoiceService(DREL_RESOURCE_TREE, root.Root(), service.endpoint());
    ASSERT_FALSE(resources.empty());
    platform = std::make_unique<Util::Data::DataPlatform>(root.Root() + "/data/persistent", root.Root() + "/data/cache",
                                                          resources);
    context = std::make_unique<AnimContext>(platform.get());
    context->GetDataLoader()->LoadConfigData();
  }

  std::string Persistent() const { return root.Root() + "/data/persistent/alexa/"; }
  std::string Cache() const { return root.Root() + "/data/cache/alexa/"; }

  // An implementation whose reports land in `auth` and `initResults`.
  std::unique_ptr<AlexaImpl> Make() {
    auto impl = std::make_unique<AlexaImpl>();
    AlexaImpl::Callbacks callbacks;
    callbacks.authChanged = [this](AlexaAuthState state, const std::string& url, const std::string& code, bool err) {
      auth.push_back({state, url, code, err});
    };
    impl->SetCallbacks(std::move(callbacks));
    impl->Init(context.get(), [this](bool success) { initResults.push_back(success); });
    return impl;
  }

  // Ticks every 5 ms until done() or 20 s have passed.
  bool TickUntil(const std::vector<AlexaImpl*>& impls, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      for (AlexaImpl* impl : impls) impl->Update();
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  }

  // Ticks the facade every 5 ms until done() or 20 s have passed.
  static bool TickFacadeUntil(Alexa& alexa, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      alexa.Update();
      std::this_thread::sleep_for(milliseconds(5));
    }
    return done();
  }
  // The facade on this context with teardowns of the test's (held until
  // released, or each run to its end before the hand-off returns), opted in
  // and ticked until its client, which took the SDK, asks for a code.
  void OptIn(bool heldTeardowns) {
    auto owned = std::make_unique<TestTeardowns>(heldTeardowns);
    teardowns = owned.get();
    facade = std::make_unique<Alexa>();
    AlexaFacadeTestAccess::UseTeardowns(*facade, std::move(owned));
    facade->Init(context.get());
    facade->SetAlexaUsage(true);
    ASSERT_TRUE(TickFacadeUntil(*facade, [&] { return facade->GetAuthState() == AlexaAuthState::WaitingForCode; }))
        << "the client never asked for a code";
  }

  // Destroyed off the main loop, as the facade does.
  static void DestroyOnAnotherThread(std::unique_ptr<AlexaImpl> impl) {
    std::thread([doomed = std::move(impl)]() mutable { doomed.reset(); }).join();
  }

  Testing::ScopedSysRoot root;
  alexaClientSDK::FakeServiceProcess service{{}};
  std::string resources;
  std::unique_ptr<Util::Data::DataPlatform> platform;
  std::unique_ptr<AnimContext> context;
  std::vector<AuthReport> auth;
  std::vector<bool> initResults;
  std::unique_ptr<Alexa> facade;  // made by OptIn; goes before the context
  TestTeardowns* teardowns = nullptr;
};

TEST_F(AlexaImplBringUp, SigningInReportsTheCodeThenAuthorisedAndTheTeardownLeavesNoThread) {
  // Left from an earlier run: a group-readable token folder and a directive log.
  ASSERT_TRUE(std::filesystem::create_directories(Persistent()));
  ASSERT_EQ(chmod(Persistent().c_str(), 0770), 0);
  ASSERT_TRUE(std::filesystem::create_directories(Cache()));
  std::ofstream(Cache() + "directives.txt") << "old";
  const size_t threadsBefore = ThreadCount();

  std::unique_ptr<AlexaImpl> impl = Make();
  EXPECT_EQ(impl->GetInitState(), AlexaImpl::InitState::PreInit);
  EXPECT_EQ(ModeOf(Persistent()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(Cache() + "directives.txt"));

  ASSERT_TRUE(TickUntil({impl.get()}, [&] { return !initResults.empty(); })) << impl->GetFailedStep();
  EXPECT_EQ(initResults, std::vector<bool>{true});
  EXPECT_EQ(impl->GetInitState(), AlexaImpl::InitState::Initialized);
  EXPECT_EQ(impl->GetFailedStep(), "");

  ASSERT_TRUE(TickUntil({impl.get()}, [&] { return !auth.empty(); }));
  EXPECT_EQ(auth[0].state, AlexaAuthState::WaitingForCode);
  EXPECT_EQ(auth[0].url, service.endpoint() + "/link");
  EXPECT_FALSE(auth[0].error);
  const Json::Value codes = service.getJson("/control/codes");
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(auth[0].code, codes[0]["code"].asString());

  Json::Value link;
  link["code"] = auth[0].code;
  ASSERT_EQ(service.post("/control/link", alexaClientSDK::compactJson(link)).code, 200);
  ASSERT_TRUE(TickUntil({impl.get()}, [&] { return auth.size() >= 2; }));
  EXPECT_EQ(auth[1].state, AlexaAuthState::Authorized);
  EXPECT_FALSE(auth[1].error);
  EXPECT_TRUE(std::filesystem::exists(Persistent() + "cblAuthDelegate.db"));

  DestroyOnAnotherThread(std::move(impl));
  EXPECT_EQ(ThreadCount(), threadsBefore);
  // Nothing the bring-up or the client registered is still owned.
  EXPECT_FALSE(PrintRemainingAlexaObjects());
}

// Opting out and in again quickly: the new bring-up starts while the old
// implementation is still being torn down on its own thread. It waits for
// the SDK rather than failing, and the old teardown leaves it intact.
TEST_F(AlexaImplBringUp, ABringUpDuringAnEarlierTeardownWaitsForItAndSucceeds) {
  std::unique_ptr<AlexaImpl> first = Make();
  ASSERT_TRUE(TickUntil({first.get()}, [&] { return !initResults.empty(); }));
  ASSERT_TRUE(first->IsInitialized());
  first->StopCallbacks();

  std::unique_ptr<AlexaImpl> second = Make();
  second->Update();  // the bring-up thread starts
  std::thread teardown([doomed = std::move(first)]() mutable {
    std::this_thread::sleep_for(milliseconds(200));
    doomed.reset();
  });
  ASSERT_TRUE(TickUntil({second.get()}, [&] { return initResults.size() == 2; }));
  teardown.join();
  EXPECT_EQ(initResults, (std::vector<bool>{true, true})) << second->GetFailedStep();
  // The client still works: it asks the service for a code.
  ASSERT_TRUE(TickUntil({second.get()}, [&] { return !auth.empty(); }));
  EXPECT_EQ(auth.back().state, AlexaAuthState::WaitingForCode);
  DestroyOnAnotherThread(std::move(second));
}

// An implementation dropped while its bring-up still waits for an earlier
// one gives up at once instead of holding the main loop.
TEST_F(AlexaImplBringUp, StoppingABringUpThatWaitsForTheSdkEndsIt) {
  std::unique_ptr<AlexaImpl> first = Make();
  ASSERT_TRUE(TickUntil({first.get()}, [&] { return !initResults.empty(); }));
  std::unique_ptr<AlexaImpl> second = Make();
  second->Update();
  second->StopCallbacks();
  EXPECT_EQ(second->GetInitState(), AlexaImpl::InitState::ThreadFailed);
  second.reset();
  // The first still owns the SDK: its client keeps working.
  ASSERT_TRUE(TickUntil({first.get()}, [&] { return !auth.empty(); }));
  DestroyOnAnotherThread(std::move(first));
}

// The facade hands a client that took the voice SDK to its teardown, which
// then owns it alone: even a teardown that ends before the hand-off returns
// destroys the whole client on its own thread, never leaving the last part
// to the main loop.
TEST_F(AlexaImplBringUp, TheFacadesTeardownDestroysTheWholeClientEvenWhenItEndsBeforeTheHandOffReturns) {
  Testing::CaptureLogger logs;
  ASSERT_NO_FATAL_FAILURE(OptIn(false));
  Alexa& alexa = *facade;
  alexa.SetAlexaUsage(false);
  alexa.Update();
  EXPECT_EQ(teardowns->pushed.load(), 1);
  EXPECT_EQ(teardowns->leftOwned.load(), 0) << "a part of the client outlived its teardown";
  EXPECT_EQ(logs.Count("Alexa.DestroyImpl.Done"), 1u);
  EXPECT_FALSE(PrintRemainingAlexaObjects());
}

// While a client that took the voice SDK is still being torn down, opting
// in again waits for that teardown instead of making another client: an
// engine that toggles the assistant every tick queues one teardown at most,
// clients that never took the SDK go at once, and the last opt-in starts the
// assistant once the teardown has ended.
TEST_F(AlexaImplBringUp, TogglingDuringASlowTeardownQueuesNoSecondClientAndStartsOnceItEnds) {
  Testing::CaptureLogger logs;
  ASSERT_NO_FATAL_FAILURE(OptIn(true));
  Alexa& alexa = *facade;

  // Off, then on and off again twice a tick, ending on.
  alexa.SetAlexaUsage(false);
  for (int tick = 0; tick < 20; ++tick) {
    alexa.SetAlexaUsage(true);
    alexa.SetAlexaUsage(false);
    alexa.SetAlexaUsage(true);
    alexa.Update();
    if (tick < 19) alexa.SetAlexaUsage(false);
  }
  EXPECT_EQ(teardowns->pushed.load(), 1) << "a second client queued behind the slow teardown";
  EXPECT_FALSE(alexa.HasImplementation());
  EXPECT_EQ(alexa.GetAuthState(), AlexaAuthState::RequestingAuth);
  EXPECT_EQ(logs.Count("Alexa.SetAlexaActive.Deferred"), 40u);

  teardowns->Release();
  ASSERT_TRUE(TickFacadeUntil(alexa, [&] { return alexa.GetAuthState() == AlexaAuthState::WaitingForCode; }))
      << "the deferred opt-in never started the assistant";
  EXPECT_EQ(logs.Count("Alexa.Update.StartingDeferred"), 1u);
  EXPECT_EQ(teardowns->leftOwned.load(), 0);
}

}  // namespace
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
