#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bleClient/log/log.h"
#include "bleClient/test/fakeDaemon.h"

using namespace BleTest;
using Drel::BluetoothDaemon::IPCMessageType;

namespace {
std::atomic<int> gShortWriteFd{-1};
std::atomic<size_t> gShortWriteCap{0};
}  // namespace

// Stands in for the C library's send in this test program (the library's
// calls bind to it): sends on the chosen descriptor are cut short.
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  if (fd == gShortWriteFd && size > gShortWriteCap) size = gShortWriteCap;
  return syscall(SYS_sendto, fd, data, size, flags, nullptr, 0);
}

namespace {
Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}
}  // namespace

TEST(IPCEndpoint, TwoFramesInOneReadAreBothDeliveredInOrder) {
  Link link;
  ASSERT_TRUE(link.connected);
  ASSERT_TRUE(link.Deliver(Concat(Frame(2, {1, 2, 3}), Frame(2, {4}))));
  ASSERT_EQ(link.client.frames.size(), 2u);
  EXPECT_EQ(link.client.frames[0].second, (Bytes{1, 2, 3}));
  EXPECT_EQ(link.client.frames[1].second, (Bytes{4}));
}

TEST(IPCEndpoint, AFrameSplitOverSeveralReadsIsDeliveredOnceWhole) {
  Link link;
  ASSERT_TRUE(link.connected);
  const Bytes payload = Pattern(100, 3);
  const Bytes frame = Frame(2, payload);
  // Inside the magic, at the header's end, inside the payload, the rest.
  const size_t cuts[] = {0, 3, 16, 60, frame.size()};
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    EXPECT_TRUE(link.client.frames.empty()) << "delivered before byte " << cuts[i];
    ASSERT_TRUE(link.Deliver(Bytes(frame.begin() + cuts[i], frame.begin() + cuts[i + 1])));
  }
  ASSERT_EQ(link.client.frames.size(), 1u);
  EXPECT_EQ(link.client.frames[0].second, payload);
}

TEST(IPCEndpoint, TheLargestPayloadIsAcceptedAndOneByteMoreClosesTheLink) {
  Link link;
  ASSERT_TRUE(link.connected);
  AndroidLogCapture logs;
  ASSERT_TRUE(link.Deliver(Frame(2, Pattern(4084, 1))));
  ASSERT_EQ(link.client.frames.size(), 1u);
  EXPECT_EQ(link.client.frames[0].second, Pattern(4084, 1));
  EXPECT_EQ(link.client.peerCloses, 0);

  link.daemon.Send(Frame(2, Pattern(4085, 1)));
  ASSERT_TRUE(link.RunUntil([&] { return link.daemon.clientClosed; }));
  EXPECT_EQ(link.client.frames.size(), 1u);
  EXPECT_TRUE(logs.Has("ipc-endpoint: recv'd bad length (4085). max is 4084"));
}

TEST(IPCEndpoint, ABadHeaderIsLoggedAndClosesTheLink) {
  const struct {
    Bytes frame;
    const char* logged;
  } cases[] = {
      {Frame(2, {}, "ipcx"), "ipc-endpoint: recv'd bad magic 'ipcx' (69 70 63 78), expected 'ipcf'"},
      {Frame(2, {}, "\x01pc\xff"), "ipc-endpoint: recv'd bad magic '?pc?' (01 70 63 FF), expected 'ipcf'"},
      {Frame(2, {}, "ipcf", 2), "ipc-endpoint: recv'd version 2, expected 1"},
  };
  for (const auto& c : cases) {
    Link link;
    ASSERT_TRUE(link.connected);
    AndroidLogCapture logs;
    // A valid frame behind the bad one must not be delivered: nothing resynchronises.
    link.daemon.Send(Concat(c.frame, Frame(2, {9})));
    ASSERT_TRUE(link.RunUntil([&] { return link.daemon.clientClosed; })) << c.logged;
    EXPECT_TRUE(logs.Has(c.logged)) << c.logged;
    EXPECT_TRUE(link.client.frames.empty());
    EXPECT_EQ(link.client.peerCloses, 1);
  }
}

TEST(IPCEndpoint, SendsToANonPeerOrOverTheLimitAreRefused) {
  Link link;
  ASSERT_TRUE(link.connected);
  const Bytes big = Pattern(4085, 0);
  EXPECT_FALSE(link.client.SendMessageToPeer(link.client.Socket() + 100, IPCMessageType::Ping, 0, nullptr));
  EXPECT_FALSE(link.client.SendMessageToPeer(link.client.Socket(), IPCMessageType::Ping, 4085, big.data()));
  EXPECT_TRUE(link.client.SendMessageToPeer(link.client.Socket(), IPCMessageType::Ping, 4084, big.data()));
  EXPECT_TRUE(link.client.SendMessageToAllPeers(IPCMessageType::PingResponse, 1, big.data()));
  ASSERT_TRUE(link.RunUntil([&] { return link.daemon.Frames().size() == 2; }));
  EXPECT_EQ(link.daemon.Frames()[0].second, Bytes(big.begin(), big.begin() + 4084));
  EXPECT_EQ(link.daemon.Frames()[1].first, 2u);
}

TEST(IPCEndpoint, AShortWriteKeepsTheRestQueuedAndResumes) {
  Link link;
  ASSERT_TRUE(link.connected);
  AndroidLogCapture logs;
  setMinLogLevel(2);  // the resumption is reported at verbose level
  // The kernel's Unix sockets here take whole frames or nothing, so the
  // client's sends are cut to 1000 bytes each, as a busy socket may.
  gShortWriteCap = 1000;
  gShortWriteFd = link.client.Socket();

  std::vector<Bytes> sent;
  for (int i = 0; i < 12; ++i) {
    sent.push_back(Pattern(4084, static_cast<uint8_t>(i)));
    ASSERT_TRUE(link.client.SendMessageToPeer(link.client.Socket(), IPCMessageType::PingResponse, 4084,
                                              sent.back().data()));
  }
  ASSERT_TRUE(link.RunUntil([&] { return link.daemon.Frames().size() == sent.size(); }));
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(link.daemon.Frames()[i].second, sent[i]) << i;
  EXPECT_EQ(link.daemon.received.size(), sent.size() * 4100);
  EXPECT_EQ(link.client.peerCloses, 0);
  EXPECT_FALSE(link.daemon.clientClosed);
  EXPECT_TRUE(logs.Has("bytes left queued"));
  gShortWriteFd = -1;
  setMinLogLevel(4);
}

TEST(IPCEndpoint, APeerClosedWhileItsDataIsHandledIsNotTouchedAgain) {
  Link link;
  ASSERT_TRUE(link.connected);
  link.client.onFrame = [&] {
    if (link.client.frames.size() == 1) link.client.OnPeerClose(link.client.Socket());
  };
  link.daemon.Send(Concat(Concat(Frame(2, {1}), Frame(2, {2})), Frame(2, {3})));
  ASSERT_TRUE(link.RunUntil([&] { return link.daemon.clientClosed; }));
  EXPECT_EQ(link.client.frames.size(), 1u);
  EXPECT_EQ(link.client.peerCloses, 1);
  EXPECT_EQ(link.client.Socket(), -1);
}

TEST(IPCEndpoint, ASendFollowedByTheDaemonClosingIsClean) {
  Link link;
  ASSERT_TRUE(link.connected);
  // One byte per send keeps the frame in flight (the watcher waits for
  // writing) when the daemon goes away: the loop then sees the socket writable
  // (the send fails) and readable (end of stream) in the same wake-up.
  gShortWriteCap = 1;
  gShortWriteFd = link.client.Socket();
  EXPECT_TRUE(link.client.SendMessage(1, Drel::kPeerNotifyCharacteristicUUID, false, {1, 2, 3}));
  EXPECT_TRUE(link.client.SendMessage(1, Drel::kPeerNotifyCharacteristicUUID, false, {4}));
  ASSERT_TRUE(link.RunUntil([&] { return link.daemon.received.size() >= 2; }));
  link.daemon.CloseConnection();
  ASSERT_TRUE(link.RunUntil([&] { return link.client.peerCloses > 0; }));
  gShortWriteFd = -1;
  for (int i = 0; i < 20; ++i) ev_run(link.loop, EVRUN_NOWAIT);
  EXPECT_EQ(link.client.peerCloses, 1);
  EXPECT_FALSE(link.client.SendMessage(1, Drel::kPeerNotifyCharacteristicUUID, false, {5}));
}

TEST(IPCEndpoint, AFlushWritesTheQueueWithoutTheLoopAndGivesUpAtItsLimit) {
  Link link;
  ASSERT_TRUE(link.connected);
  // Far more than the socket takes, within the queue's limit.
  std::vector<Bytes> sent;
  for (int i = 0; i < 150; ++i) {
    sent.push_back(Pattern(4084, static_cast<uint8_t>(i)));
    ASSERT_TRUE(link.client.SendMessageToPeer(link.client.Socket(), IPCMessageType::PingResponse, 4084,
                                              sent.back().data()));
  }
  const size_t total = sent.size() * 4100;
  // Nobody reads: what the socket took is out, the rest is reported.
  const size_t left = link.client.FlushSendQueues(std::chrono::milliseconds(0));
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, total);

  // With a reader the flush waits for room until the queue is empty.
  std::thread reader([&link, total] {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         link.daemon.received.size() < total && std::chrono::steady_clock::now() < until;) {
      link.daemon.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The limit only guards against a hang: a busy machine may read slowly.
  EXPECT_EQ(link.client.FlushSendQueues(std::chrono::seconds(20)), 0u);
  reader.join();
  const std::vector<std::pair<uint32_t, Bytes>> frames = link.daemon.Frames();
  ASSERT_EQ(frames.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(frames[i].second, sent[i]) << i;
  EXPECT_EQ(link.client.peerCloses, 0);
}
