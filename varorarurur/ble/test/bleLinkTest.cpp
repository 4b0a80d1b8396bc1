/*
 * Tests the BLE message path from the bottom up: the framer alone, then two encrypted streams that
 * answer each other, then a client on a real event loop against a fake BLE daemon. Small helpers
 * build byte strings and frames, and scoped signal handlers copy what comes out, since the checks
 * run after the emitted buffers may be gone. The link test moves data only while the loop is
 * pumped, so each step reports something through the daemon, runs the loop until the effect shows,
 * and then checks it.
 */
#include <ev.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drel/testing/captureLogger.h"
#include "platform/fakeBleDaemon/fakeBleDaemon.h"
#include "varorarurur/ble/bleClient.h"
#include "varorarurur/ble/bleMessageFramer.h"
#include "varorarurur/ble/ipcBleStream.h"

using namespace Drel::Varorarurur;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Counting(size_t count, uint8_t first = 0) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// Puts the header in front as given and does not check its length bits against the payload, so the
// caller must keep the two in step.
Bytes Frame(uint8_t header, const Bytes& payload) {
  Bytes frame{header};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// What a framer emits, one entry per frame or message.
struct Recorder {
  std::vector<Bytes> items;
  // The handler captures this, so a Recorder must stay where it was built. As the last member the
  // handle goes first, which disconnects the handler before items is destroyed.
  Signal::Lib::ProtoSignal<void(uint8_t*, int)>::SmartHandle handle;
  explicit Recorder(Signal::Lib::ProtoSignal<void(uint8_t*, int)>& signal)
      : handle(signal.ConnectScoped([this](uint8_t* data, int length) { items.emplace_back(data, data + length); })) {}
};

void Feed(BleMessageFramer& framer, const Bytes& write) { framer.ReceiveRawBuffer(write.data(), write.size()); }

}  // namespace

TEST(BleMessageFramer, FramesOfEachLength) {
  struct Case {
    size_t length;
    std::vector<uint8_t> headers;
  };
  // The top two header bits mark a start (0x80) and an end (0x40), the low six the payload length.
  // With 19 payload bytes per frame, 20 bytes become 0x93 (start, 19) and 0x41 (end, 1). 38 bytes
  // fill two frames exactly, and 39 need a middle frame, 0x13, with neither mark.
  const Case cases[] = {
      {0, {0xC0}}, {1, {0xC1}}, {19, {0xD3}}, {20, {0x93, 0x41}}, {38, {0x93, 0x53}}, {39, {0x93, 0x13, 0x41}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    BleMessageFramer framer(20);
    Recorder frames(framer.OnSendRawBufferEvent);
    const Bytes message = Counting(c.length, 1);
    framer.SendMessage(message.data(), message.size());
    ASSERT_EQ(frames.items.size(), c.headers.size());
    Bytes joined;
    for (size_t i = 0; i < frames.items.size(); ++i) {
      EXPECT_EQ(frames.items[i][0], c.headers[i]);
      // The header byte comes on top of the length it announces: 0xD3 & 0x3F is 19, so that frame
      // has 20 bytes, the full packet size.
      EXPECT_EQ(frames.items[i].size(), 1u + (c.headers[i] & 0x3F));
      EXPECT_LE(frames.items[i].size(), 20u);
      joined.insert(joined.end(), frames.items[i].begin() + 1, frames.items[i].end());
    }
    EXPECT_EQ(joined, message);
  }
}

TEST(BleMessageFramer, ReassemblyAndRefusedWrites) {
  BleMessageFramer framer(20);
  Recorder messages(framer.OnReceiveMessageEvent);

  testing::internal::CaptureStdout();
  Feed(framer, Counting(19, 0xD3));  // announces 19 payload bytes but carries 18
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Size failure: 19 19\n");
  // An empty write has not even a header byte to read and must be passed over without a message.
  Feed(framer, {});
  EXPECT_TRUE(messages.items.empty());

  // Start, a whole message in between, then the end.
  const Bytes first = Counting(19, 0x40);
  Feed(framer, Frame(0x93, first));
  Feed(framer, Frame(0xC3, {'x', 'y', 'z'}));
  Feed(framer, Frame(0x41, {0xEE}));
  // The whole message is delivered at once and leaves the half-built one alone: 'xyz' comes first,
  // then the 19 bytes of the start with 0xEE behind them.
  ASSERT_EQ(messages.items.size(), 2u);
  EXPECT_EQ(messages.items[0], (Bytes{'x', 'y', 'z'}));
  Bytes expected = first;
  expected.push_back(0xEE);
  EXPECT_EQ(messages.items[1], expected);

  // An end without a start delivers what the buffer still holds and its own.
  Feed(framer, Frame(0x01 << 6 | 1, {0xAB}));
  // The header above is 0x41, an end with one byte. Delivery leaves the buffer filled, so this
  // message is the previous 20 bytes plus 0xAB, 21 in all.
  expected.push_back(0xAB);
  EXPECT_EQ(messages.items.back(), expected);
}

TEST(BleMessageFramer, EndlessContinuationsAreHeldToTheCap) {
  BleMessageFramer framer(20);
  Recorder messages(framer.OnReceiveMessageEvent);
  Feed(framer, Frame(0x93, Counting(19)));
  const Bytes continuation = Frame(0x13, Counting(19));
  // sent begins at the 19 bytes of the start frame and grows by 19 with each continuation. The
  // loop stops only once the payload fed exceeds the cap by more than a whole frame.
  for (size_t sent = 19; sent <= BleMessageFramer::kMaxMessageSize + 19; sent += 19) Feed(framer, continuation);
  Feed(framer, Frame(0x41, {1}));
  // The end must not deliver a cut-off message: what ran past the cap is lost as a whole.
  EXPECT_TRUE(messages.items.empty());

  // The next message is received as usual.
  Feed(framer, Frame(0x93, Counting(19)));
  Feed(framer, Frame(0x41, {1}));
  ASSERT_EQ(messages.items.size(), 1u);
  EXPECT_EQ(messages.items[0].size(), 20u);
}

TEST(IpcBleStream, EncryptedFramesAndAKeptNonce) {
  // sodium_init returns 1 when the library was already set up and -1 on failure, so both 0 and 1
  // pass.
  ASSERT_GE(sodium_init(), 0);
  IpcBleStream robot, app;  // the app's stream mirrors the robot's keys and nonces
  Key toRobot, toApp;
  Nonce toRobotNonce, toAppNonce;
  randombytes_buf(toRobot.data(), toRobot.size());
  randombytes_buf(toApp.data(), toApp.size());
  randombytes_buf(toRobotNonce.data(), toRobotNonce.size());
  randombytes_buf(toAppNonce.data(), toAppNonce.size());
  // The first argument serves receiving and the second sending, so the app gets the same pairs in
  // swapped order. With equal order on both sides neither could read the other.
  robot.Crypto().SetKeys(toRobot, toApp);
  robot.Crypto().SetNonces(toRobotNonce, toAppNonce);
  app.Crypto().SetKeys(toApp, toRobot);
  app.Crypto().SetNonces(toAppNonce, toRobotNonce);

  std::vector<std::pair<Bytes, bool>> robotWrites;
  auto writes = robot.OnSendRawBufferEvent.ConnectScoped(
      [&](uint8_t* frame, int length, bool encrypted) { robotWrites.emplace_back(Bytes(frame, frame + length), encrypted); });
  Bytes received;
  int failures = 0;
  auto plain = robot.OnReceivedEncryptedEvent.ConnectScoped(
      [&](uint8_t* data, uint32_t length) { received.assign(data, data + length); });
  auto failed = robot.OnFailedDecryptionEvent.ConnectScoped([&] { ++failures; });

  // Before the switch a ciphertext is dropped without the failure event.
  Bytes junk = Frame(0xC4, {1, 2, 3, 4});
  robot.ReceiveEncrypted(junk.data(), junk.size());
  EXPECT_EQ(failures, 0);

  // Each stream has a flag of its own, and both must be switched before the first encrypted
  // message.
  robot.Crypto().SetEncryptionEnabled(true);
  app.Crypto().SetEncryptionEnabled(true);
  // Encryption adds a 16-byte tag: 30 + 16 = 46 bytes, cut into 19 + 19 + 8.
  Bytes message = Counting(30);
  ASSERT_EQ(robot.SendPlainText(message.data(), message.size()), 0);  // encrypted after the switch
  ASSERT_EQ(robotWrites.size(), 3u);                                  // 46 bytes of ciphertext
  for (const auto& [frame, encrypted] : robotWrites) EXPECT_TRUE(encrypted);

  // A tampered ciphertext fails and keeps the nonce; the right one then decrypts.
  std::vector<Bytes> appWrites;
  auto appSends = app.OnSendRawBufferEvent.ConnectScoped(
      [&](uint8_t* frame, int length, bool) { appWrites.emplace_back(frame, frame + length); });
  Bytes answer = Counting(5, 0x60);
  ASSERT_EQ(app.SendEncrypted(answer.data(), answer.size()), 0);
  ASSERT_EQ(appWrites.size(), 2u);  // 21 bytes: a start and an end
  Bytes tampered = appWrites[1];
  // Byte 0 is the frame header, so the flipped bit lies in the ciphertext. The frame stays well
  // formed and gets through reassembly, and only the decryption can refuse it.
  tampered[1] ^= 0x01;
  // Received writes enter through ReceivePlainText even when they are encrypted, because the flag
  // decides which framer gets them.
  robot.ReceivePlainText(appWrites[0].data(), appWrites[0].size());
  robot.ReceivePlainText(tampered.data(), tampered.size());
  EXPECT_EQ(failures, 1);
  // The app encrypted the answer once, under one nonce. Had the robot's nonce moved on at the
  // failure, the untouched frames below could not be decrypted either.
  EXPECT_EQ(robot.Crypto().decryptNonce(), toRobotNonce);
  robot.ReceivePlainText(appWrites[0].data(), appWrites[0].size());
  robot.ReceivePlainText(appWrites[1].data(), appWrites[1].size());
  EXPECT_EQ(received, answer);
  EXPECT_EQ(failures, 1);
}

namespace {

// Makes up to 400 passes with 5 ms of sleep after each, so it gives up after about two seconds.
// done is called once more for the result, so it must bear being repeated after it has turned
// true.
bool RunUntil(struct ev_loop* loop, const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) {
    ev_run(loop, EVRUN_NOWAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace

TEST(BleClientLink, ThroughTheBleDaemon) {
  Drel::Testing::ScopedSysRoot root;
  Drel::FakeBle::FakeBleDaemon daemon;
  ASSERT_TRUE(daemon.Listening());
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  {
    // The inner block ends the client and its handlers before the loop they were built on is
    // destroyed.
    BleClient client(loop);
    std::vector<int> connected, disconnected;
    IpcBleStream* stream = nullptr;
    auto onConnected = client.OnConnectedEvent.ConnectScoped([&](int id, IpcBleStream* s) {
      connected.push_back(id);
      stream = s;
    });
    auto onDisconnected =
        client.OnDisconnectedEvent.ConnectScoped([&](int id, IpcBleStream*) { disconnected.push_back(id); });
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(daemon.Accept(5000));

    daemon.ReportConnection(7, 1);
    ASSERT_TRUE(RunUntil(loop, [&] { return !connected.empty(); }));
    ASSERT_NE(stream, nullptr);
    std::vector<Bytes> plain;
    auto onPlain = stream->OnReceivedPlainTextEvent.ConnectScoped(
        [&](uint8_t* data, uint32_t length) { plain.emplace_back(data, data + length); });

    daemon.ReportWrite(7, kRtsFromAppCharacteristicUUID, {0xC3, 'a', 'b', 'c'});
    // Nothing waits for this write; the comparison of the whole plain list further down shows that
    // 'n' never got in.
    daemon.ReportWrite(7, kRtsToAppCharacteristicUUID, {0xC1, 'n'});  // another characteristic
    ASSERT_TRUE(RunUntil(loop, [&] { return !plain.empty(); }));

    // The bytes run from 0x30 to 0x43. The first 19 go into the start frame and the last one,
    // 0x43, into the end frame.
    Bytes message = Counting(20, 0x30);
    ASSERT_EQ(stream->SendPlainText(message.data(), message.size()), 0);
    std::vector<Drel::FakeBle::SendValueRequest> sent;
    // The two requests may arrive in different passes, so each call adds to sent instead of
    // replacing it.
    ASSERT_TRUE(RunUntil(loop, [&] {
      for (auto& request : daemon.TakeSendRequests()) sent.push_back(request);
      return sent.size() >= 2;
    }));
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& request : sent) {
      EXPECT_EQ(request.connectionId, 7);
      EXPECT_EQ(request.characteristicUUID, "B643B2BB-62C4-4727-82E2-84EFBB55DE63");
      EXPECT_TRUE(request.reliable);
    }
    EXPECT_EQ(sent[0].value, Frame(0x93, Bytes(message.begin(), message.begin() + 19)));
    EXPECT_EQ(sent[1].value, (Bytes{0x41, 0x43}));

    // A second central can neither feed nor end the session.
    daemon.ReportConnection(9, 1);
    daemon.ReportWrite(9, kRtsFromAppCharacteristicUUID, {0xC2, 'z', 'z'});
    daemon.ReportConnection(9, 0);
    // This write is reported after those of connection 9, so once 'k' has arrived a leaked 'zz'
    // would be in the list as well.
    daemon.ReportWrite(7, kRtsFromAppCharacteristicUUID, {0xC1, 'k'});
    ASSERT_TRUE(RunUntil(loop, [&] { return plain.size() >= 2; }));
    EXPECT_EQ(plain, (std::vector<Bytes>{{'a', 'b', 'c'}, {'k'}}));
    EXPECT_EQ(connected, std::vector<int>{7});
    EXPECT_TRUE(disconnected.empty());
    EXPECT_EQ(client.ConnectionId(), 7);

    daemon.ReportConnection(7, 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return !disconnected.empty(); }));
    EXPECT_EQ(disconnected, std::vector<int>{7});
    EXPECT_EQ(client.ConnectionId(), -1);
    // Nothing goes out without a central.
    ASSERT_EQ(stream->SendPlainText(message.data(), 3), 0);
    // The condition is never true, so this spends the full two seconds or so, giving a stray
    // request time to reach the daemon.
    RunUntil(loop, [] { return false; });
    EXPECT_TRUE(daemon.TakeSendRequests().empty());
  }
  ev_loop_destroy(loop);
}
