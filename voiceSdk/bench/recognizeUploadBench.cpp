// A microphone write of 160 samples until its bytes reach the service in the
// Recognize upload (stream, capture reader, transport, libcurl, loopback TCP),
// beside the floor: the same 320 bytes written to a bare loopback TCP socket
// and read on the other side, timed the same way in the same run.
// Goal: within 5x the floor.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <sstream>
#include <thread>

#include "../../bench/briefRun.h"
#include "../../bench/floorRatio.h"
#include "alexaClientSDK/audioInputProcessor.h"
#include "alexaClientSDK/configuration.h"
#include "alexaClientSDK/dialogUXState.h"
#include "alexaClientSDK/json.h"
#include "alexaClientSDK/logger.h"
#include "alexaClientSDK/systemAgents.h"
#include "alexaClientSDK/transport.h"
#include "drel/util/helpers/sanitizers.h"

namespace alexaClientSDK {
namespace {

// Each sample is a two-byte int16_t, so 160 samples are 320 bytes. The stream's writer takes
// samples while both counters take bytes, hence the two constants.
constexpr size_t kSamples = 160;
constexpr size_t kBytes = kSamples * 2;
constexpr double kGoalTimesFloor = 5.0;

// Counts bytes as they arrive and wakes the waiter once its total is there
// (not at every byte, which would time the wake-ups instead).
struct Arrivals {
  void add(size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    // The first target is 0, so before the first wait every add notifies. With a target of 640 and
    // 320 counted, a chunk of 200 (520) wakes nobody and the next 120 (640) does.
    bytes += n;
    if (bytes >= target) changed.notify_all();
  }
  size_t now() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
  }
  // The total is counted from the start, not from this call, so callers add to an earlier now().
  // Bytes that came in before the wait still count, because the predicate is tested before
  // sleeping. False means five seconds passed without them.
  bool waitFor(size_t total) {
    std::unique_lock<std::mutex> lock(mutex);
    target = total;
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return bytes >= total; });
  }
  // Guards bytes and target, which the socket threads and the benchmark's thread share.
  std::mutex mutex;
  std::condition_variable changed;
  size_t bytes = 0;
  size_t target = 0;
};

// The service's side of the upload, in this process, on plain sockets so
// that nothing but the bytes' arrival is timed: pings and the first event get
// 204, the downchannel stays quiet, and the bytes of the events are counted
// as recv() hands them over.
struct UploadSink {
  // Binds to port 0, so the kernel picks a free one and getsockname() tells which. If a step
  // fails, port stays 0 and no acceptor starts; the benchmark tests for that 0.
  UploadSink() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] {
      for (;;) {
        const int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        std::lock_guard<std::mutex> lock(peersMutex);
        peers.push_back(peer);
        // Each connection gets its own thread, since the downchannel blocks in recv() while events
        // go on arriving on other connections.
        workers.emplace_back([this, peer] { serve(peer); });
      }
    });
  }
  // The order matters. Shutting the listener down ends accept(), and joining the acceptor means no
  // peer or worker is added afterwards. Shutting the peers down then ends blocked recv() calls so
  // that the workers can be joined. Descriptors are closed last, so no worker uses a number the
  // kernel has given out again. Holding the mutex while joining is fine because serve() does not
  // take it.
  ~UploadSink() {
    stopping = true;
    shutdown(listener, SHUT_RDWR);
    close(listener);
    if (acceptor.joinable()) acceptor.join();
    std::lock_guard<std::mutex> lock(peersMutex);
    for (int peer : peers) shutdown(peer, SHUT_RDWR);
    for (auto& worker : workers) worker.join();
    for (int peer : peers) close(peer);
  }
  void serve(int peer) {
    std::string head;
    char buffer[16384];
    ssize_t n = 0;
    while (head.find("\r\n\r\n") == std::string::npos && (n = recv(peer, buffer, sizeof(buffer), 0)) > 0) {
      head.append(buffer, static_cast<size_t>(n));
    }
    // The zero Content-Length completes the response without waiting for a close; the descriptor
    // itself stays open until the destructor.
    static const char kNoContent[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (head.compare(0, 5, "POST ") == 0) {
      // The read that completed the headers may also hold the start of the body. With 500 bytes
      // read and the blank line's four bytes at offset 180, 500 - 180 - 4 = 316 body bytes are
      // counted here.
      arrivals.add(head.size() - head.find("\r\n\r\n") - 4);
      while ((n = recv(peer, buffer, sizeof(buffer), 0)) > 0) {
        arrivals.add(static_cast<size_t>(n));
        // The body's last chunk: answer, so the next event may go.
        if (n >= 5 && std::memcmp(buffer + n - 5, "0\r\n\r\n", 5) == 0) break;
      }
    } else if (head.find(" /directives ") != std::string::npos) {
      // The flag is looked at between reads; what ends a blocked recv() is the client's close or
      // the destructor's shutdown. No reply is sent.
      while (!stopping && recv(peer, buffer, sizeof(buffer), 0) > 0) {
      }
      return;
    }
    // MSG_NOSIGNAL turns a write to a client that has hung up into an error instead of a SIGPIPE,
    // which would end the process. The size less one leaves out the string's terminating zero.
    if (send(peer, kNoContent, sizeof(kNoContent) - 1, MSG_NOSIGNAL) < 0) return;
  }
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex peersMutex;
  std::vector<int> peers;
  std::vector<std::thread> workers;
  Arrivals arrivals;
};

// Authorisation without a service: an observer is told REFRESHED from inside its own registration,
// and the token is a constant that UploadSink does not look at.
class FixedToken : public AuthDelegateInterface {
 public:
  void addAuthObserver(std::shared_ptr<AuthObserverInterface> observer) override {
    observer->onAuthStateChange(AuthObserverInterface::State::REFRESHED, AuthObserverInterface::Error::SUCCESS);
  }
  void removeAuthObserver(std::shared_ptr<AuthObserverInterface>) override {}
  std::string getAuthToken() override { return "bench"; }
  void onAuthFailure(const std::string&) override {}
};

// A bare loopback TCP connection with a reader thread counting what arrives.
struct BareSocket {
  // One thread can connect and then accept, because the kernel completes the handshake in the
  // listen backlog. On an early failure reader stays -1, which the benchmark checks before it
  // starts.
  BareSocket() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(listener);
      return;
    }
    writer = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Without this, Nagle's algorithm could hold a small write back until earlier data is
    // acknowledged, and the floor would measure that delay.
    setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(listener);
      return;
    }
    reader = accept(listener, nullptr, nullptr);
    close(listener);
    thread = std::thread([this] {
      char buffer[16384];
      for (ssize_t n; (n = read(reader, buffer, sizeof(buffer))) > 0;) arrivals.add(static_cast<size_t>(n));
    });
  }
  // The shutdown makes the thread's read() return 0, so the join comes back; the descriptors are
  // closed once nobody reads from them.
  ~BareSocket() {
    if (writer >= 0) shutdown(writer, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (writer >= 0) close(writer);
    if (reader >= 0) close(reader);
  }
  int writer = -1, reader = -1;
  std::thread thread;
  Arrivals arrivals;
};

void BM_MicrophoneWriteToRecognizeUpload(benchmark::State& state) {
  getConsoleLogger().setLevel(LogLevel::ERROR);
  // Declared ahead of the client objects and so destroyed after them: the service's sockets
  // outlive everything that connects to them.
  UploadSink sink;
  BareSocket bare;
  if (sink.port == 0 || bare.reader < 0) return state.SkipWithError("no loopback server");
  Json::Value config;
  config["voiceService"]["endpoint"] = "http://127.0.0.1:" + std::to_string(sink.port);
  AlexaClientSDKInit::initialize({std::make_shared<std::stringstream>(compactJson(config))});

  auto attachments = std::make_shared<AttachmentManager>();
  auto context = ContextManager::create();
  auto factory = std::make_shared<HTTP2TransportFactory>(std::make_shared<LibcurlHTTP2ConnectionFactory>(), nullptr);
  auto router = std::make_shared<MessageRouter>(std::make_shared<FixedToken>(), attachments, factory);
  auto connection = AVSConnectionManager::create(router, true);
  auto exceptions = ExceptionEncounteredSender::create(connection);
  auto sequencer = DirectiveSequencer::create(exceptions);
  auto focus = std::make_shared<FocusManager>(FocusManager::getDefaultAudioChannels());
  auto aggregator = std::make_shared<DialogUXStateAggregator>();
  auto inactivity = UserInactivityMonitor::create(connection, exceptions);
  auto input = AudioInputProcessor::create(sequencer, connection, context, focus, aggregator, exceptions, inactivity,
                                           nullptr, AudioProvider::null());
  // The word size of 2 is that of int16_t and has to agree in the size calculation and the stream.
  // 160000 words hold 1000 writes of 160 samples.
  auto stream = SharedDataStream::create(
      std::make_shared<SharedDataStream::Buffer>(SharedDataStream::calculateBufferSize(160000, 2, 4)), 2, 4);
  auto writer = stream->createWriter(SharedDataStream::WriterPolicy::NONBLOCKABLE);
  AudioProvider provider(stream, AudioFormat(), ASRProfile::NEAR_FIELD, true, true, true);

  // Waits at most 500 times 10 ms, about five seconds, for the connection.
  for (int i = 0; i < 500 && !connection->isConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<int16_t> samples(kSamples, 1000);
  // The short circuit leaves recognize() uncalled without a connection, and get() blocks until the
  // processor has answered.
  bool ok = connection->isConnected() && input->recognize(provider, AudioInputProcessor::Initiator::TAP).get();
  // The upload is under way once the first audio has come through.
  ok = ok && writer->write(samples.data(), kSamples) > 0 && sink.arrivals.waitFor(kBytes);
  if (!ok) {
    state.SkipWithError("the recognition did not start");
  } else {
    bool lost = false;
    const auto work = [&] {
      // The count is read before the write; read afterwards, it could already include the new
      // bytes, and the wait would then ask for 320 more that do not come.
      const size_t before = sink.arrivals.now();
      writer->write(samples.data(), kSamples);
      // The wait stands first in the expression so that it runs even after a loss, and a later
      // success does not clear the flag.
      lost = !sink.arrivals.waitFor(before + kBytes) || lost;
    };
    const char bytes[kBytes] = {};
    // Same steps as the work above, count, write and wait, so the counter's locking and wake-up
    // weigh on both sides of the ratio.
    const auto floor = [&] {
      const size_t before = bare.arrivals.now();
      if (write(bare.writer, bytes, kBytes) != static_cast<ssize_t>(kBytes)) lost = true;
      lost = !bare.arrivals.waitFor(before + kBytes) || lost;
    };
    std::vector<double> ratios;
    for (auto _ : state) {
      ratios.push_back(Drel::Bench::ReportTimesFloor(state, work, floor, 300));
      if (lost) {
        state.SkipWithError("bytes did not arrive");
        break;
      }
    }
    // The median of the rounds: one round that the shared machine slowed
    // does not decide.
    std::sort(ratios.begin(), ratios.end());
    // With five ratios this is index 2, the third smallest. An early break can leave fewer; with
    // none, 0 avoids reading past the end.
    const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["medianTimesFloor"] = median;
#if defined(NDEBUG) && !DREL_ADDRESS_SANITIZER
    // The goal is judged in full runs of optimised builds without AddressSanitizer; elsewhere the
    // median is just reported, as instrumentation or a short run would distort it.
    if (!lost && !DrelBench::IsBriefRun() && median > kGoalTimesFloor) state.SkipWithError("over 5x the bare socket");
#else
    (void)kGoalTimesFloor;
#endif
  }
  // Reached after a failed start too. The capture is ended and waited for while the connection
  // still stands, then the users of the connection go before the connection and its router. The
  // configuration is released last.
  input->stopCapture().wait();
  input->shutdown();
  inactivity->shutdown();
  sequencer->shutdown();
  connection->shutdown();
  router->shutdown();
  AlexaClientSDKInit::uninitialize();
}

// Five iterations give the five ratios for the median. Real time is used because the bytes travel
// through other threads, whose work this thread's processor time would not show.
BENCHMARK(BM_MicrophoneWriteToRecognizeUpload)->Iterations(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace alexaClientSDK
