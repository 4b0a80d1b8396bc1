/*
 * Checks the IPC client against a fake daemon over a real socket: the exact bytes of requests, the
 * handler calls made for events, and what happens with oversized, malformed or unread traffic.
 * Expected payloads are built with explicit offsets, so these tables also serve as a map of the
 * wire layout. A typical test opens a Link, sends from one side, runs the loop until a count or
 * flag changes, then compares frames, call texts and log lines. The last two tests use a client
 * without Link, because there the connection itself must fail.
 */
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "bleClient/log/log.h"
#include "bleClient/log/stringUtils.h"
#include "bleClient/test/fakeDaemon.h"
#include "drel/util/paths/systemPaths.h"

using namespace BleTest;
using Drel::BluetoothDaemon::IPCClient;

namespace {

// 17 characters, which fill an 18-byte address field and leave one zero byte at its end.
const std::string kAddress = "AA:BB:CC:DD:EE:FF";

Bytes Repeat(size_t size, uint8_t value) { return Bytes(size, value); }

std::string HexOf(const Bytes& bytes) { return byteVectorToHexString(bytes, 0, true); }

}  // namespace

TEST(IPCClient, EachRequestIsSentByteForByte) {
  // Nearly every field gets its own value, so that two swapped fields would show up in the byte
  // comparison.
  Drel::BLEAdvertiseSettings settings;
  settings.value = 5;
  settings.advertisement.first_flag = true;
  settings.advertisement.manufacturer_data = {0x83, 0x0D, 0x01};
  settings.advertisement.service_data = {0xAA, 0xBB};
  settings.advertisement.service_uuid = Drel::kPairingServiceUUID;
  settings.advertisement.first_setting = 100;
  settings.advertisement.second_setting = 200;
  settings.scan_response.second_flag = true;
  settings.scan_response.first_setting = -1;
  settings.scan_response.second_setting = 7;

  // Text fields have fixed widths and are zero-padded: 37 bytes for a UUID, 18 for an address, 240
  // for a name. SendMessage is therefore id at 0, UUID at 4, flag at 41, length at 42 and value at
  // 46, making 49 bytes for a 3-byte value. StartAdvertising is a 4-byte value and two 120-byte
  // blocks, at 4 and 124, 244 bytes in total. Overlong text is cut to leave a final zero: 300
  // characters of name become 239.
  const struct {
    const char* name;
    std::function<bool(IPCClient&)> call;
    uint32_t type;
    Bytes payload;
  } cases[] = {
      {"SendMessage", [](IPCClient& c) { return c.SendMessage(7, Drel::kPeerWriteCharacteristicUUID, true, {1, 2, 3}); },
       3, Fields(49).I32(0, 7).Text(4, Drel::kPeerWriteCharacteristicUUID).U8(41, 1).I32(42, 3).Raw(46, {1, 2, 3}).bytes},
      {"SendMessage unreliable, empty", [](IPCClient& c) { return c.SendMessage(-2, "1234", false, {}); }, 3,
       Fields(46).I32(0, -2).Text(4, "1234").bytes},
      {"Disconnect", [](IPCClient& c) { return c.Disconnect(9); }, 6, Fields(4).I32(0, 9).bytes},
      {"StartAdvertising", [&](IPCClient& c) { return c.StartAdvertising(settings); }, 7,
       Fields(244)
           .I32(0, 5)
           .U8(4 + 0, 1).I32(4 + 2, 3).Raw(4 + 6, {0x83, 0x0D, 0x01}).I32(4 + 38, 2).Raw(4 + 42, {0xAA, 0xBB})
           .U8(4 + 74, 1).Text(4 + 75, Drel::kPairingServiceUUID).I32(4 + 112, 100).I32(4 + 116, 200)
           .U8(124 + 1, 1).I32(124 + 112, -1).I32(124 + 116, 7)
           .bytes},
      {"StopAdvertising", [](IPCClient& c) { return c.StopAdvertising(); }, 8, {}},
      {"StartScan", [](IPCClient& c) { return c.StartScan(Drel::kDeviceInfoServiceUUID); }, 10,
       Fields(37).Text(0, Drel::kDeviceInfoServiceUUID).bytes},
      {"StopScan", [](IPCClient& c) { return c.StopScan(); }, 11, {}},
      {"ConnectToPeripheral, address cut", [](IPCClient& c) { return c.ConnectToPeripheral(kAddress + ":00"); }, 13,
       Fields(18).Text(0, kAddress).bytes},
      {"ReadCharacteristic", [](IPCClient& c) { return c.ReadCharacteristic(3, Drel::kSerialNumberCharacteristicUUID); },
       15, Fields(41).I32(0, 3).Text(4, Drel::kSerialNumberCharacteristicUUID).bytes},
      {"ReadDescriptor",
       [](IPCClient& c) {
         // The characteristic's UUID goes first, at 4; the descriptor's follows at 4 + 37 = 41,
         // and 41 + 37 gives the 78 bytes expected below.
         return c.ReadDescriptor(3, Drel::kPeerNotifyCharacteristicUUID,
                                 Drel::kClientCharacteristicConfigurationDescriptorUUID);
       },
       17,
       Fields(78).I32(0, 3).Text(4, Drel::kPeerNotifyCharacteristicUUID)
           .Text(41, Drel::kClientCharacteristicConfigurationDescriptorUUID).bytes},
      {"RequestConnectionParameterUpdate",
       [](IPCClient& c) { return c.RequestConnectionParameterUpdate(kAddress, 6, 12, 0, 400); }, 19,
       Fields(34).Text(0, kAddress).I32(18, 6).I32(22, 12).I32(26, 0).I32(30, 400).bytes},
      {"SetAdapterName", [](IPCClient& c) { return c.SetAdapterName("Robot A1B2"); }, 21,
       Fields(240).Text(0, "Robot A1B2").bytes},
      {"SetAdapterName, 300 characters", [](IPCClient& c) { return c.SetAdapterName(std::string(300, 'n')); }, 21,
       Fields(240).Text(0, std::string(239, 'n')).bytes},
      {"DisconnectByAddress", [](IPCClient& c) { return c.DisconnectByAddress(kAddress); }, 22,
       Fields(18).Text(0, kAddress).bytes},
  };

  Link link;
  ASSERT_TRUE(link.connected);
  size_t expected = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.call(link.client)) << c.name;
    ++expected;
    // Frames() keeps growing over the whole table, so the newest request is the last entry. The
    // count must match exactly: a call that sent two frames at once would run into the deadline.
    ASSERT_TRUE(link.RunUntil([&] { return link.daemon.Frames().size() == expected; })) << c.name;
    const auto frame = link.daemon.Frames().back();
    EXPECT_EQ(frame.first, c.type) << c.name;
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(HexOf(frame.second), HexOf(c.payload)) << c.name;
  }
}

TEST(IPCClient, AdvertisingDataIsCutToItsLimitsWithAWarning) {
  Link link;
  ASSERT_TRUE(link.connected);
  AndroidLogCapture logs;
  Drel::BLEAdvertiseSettings settings;
  // Both values exceed the 32-byte slots, one by 8 bytes and the other by just one, and they sit
  // in different blocks to cover the advertisement and the scan response.
  settings.advertisement.manufacturer_data = Repeat(40, 0x11);
  settings.scan_response.service_data = Repeat(33, 0x22);
  ASSERT_TRUE(link.client.StartAdvertising(settings));
  ASSERT_TRUE(link.RunUntil([&] { return link.daemon.Frames().size() == 1; }));
  // The length fields carry the cut size, 32, rather than the 40 and 33 passed in, so that length
  // and data agree on the wire.
  const Bytes expected =
      Fields(244).I32(4 + 2, 32).Raw(4 + 6, Repeat(32, 0x11)).I32(124 + 38, 32).Raw(124 + 42, Repeat(32, 0x22)).bytes;
  EXPECT_EQ(HexOf(link.daemon.Frames()[0].second), HexOf(expected));
  EXPECT_TRUE(logs.Has("Truncating manufacturer_data from 40 bytes to 32 bytes"));
  EXPECT_TRUE(logs.Has("Truncating service_data from 33 bytes to 32 bytes"));
}

TEST(IPCClient, AValueTooLargeForOneFrameIsRefused) {
  Link link;
  ASSERT_TRUE(link.connected);
  // The fixed part of SendMessage takes 46 bytes and the payload limit is 4084, so 4038 bytes of
  // value fit and 4039 do not. Trying the refused size first lets the frame check below show that
  // nothing of it was sent.
  EXPECT_FALSE(link.client.SendMessage(1, "1234", false, Repeat(4084 - 46 + 1, 1)));
  EXPECT_TRUE(link.client.SendMessage(1, "1234", false, Repeat(4084 - 46, 1)));
  ASSERT_TRUE(link.RunUntil([&] { return link.daemon.Frames().size() == 1; }));
  EXPECT_EQ(link.daemon.Frames()[0].second.size(), 4084u);
}

TEST(IPCClient, EachEventIsDispatchedToItsHandler) {
  const std::string uuid = Drel::kPeerWriteCharacteristicUUID;
  // An 8-byte head (error, count) and one 308-byte record. Inside the record the address is at 0,
  // signal strength at 18, UUID count at 22 and four 37-byte UUID slots from 26 to 174, then the
  // name. Manufacturer length and data are at 206 and 210, advertisement length and data at 242
  // and 246.
  Fields scan(8 + 308);
  scan.I32(0, 0).I32(4, 1);
  scan.Text(8, "11:22:33:44:55:66").I32(8 + 18, -60).I32(8 + 22, 2).Text(8 + 26, Drel::kDeviceInfoServiceUUID);
  // The announced manufacturer length of 40 is larger than its 32-byte slot on purpose: the record
  // is accepted, the number is passed on as sent, and only 32 bytes are kept.
  scan.Text(8 + 26 + 37, Drel::kPairingServiceUUID).Text(8 + 174, "bot").I32(8 + 206, 40);
  scan.Raw(8 + 210, Repeat(32, 0x5A)).I32(8 + 242, 3).Raw(8 + 246, {2, 1, 6});
  // Each GATT record is 51 bytes. Different fill values reveal a wrong record size or order: the
  // second starts at 30 + 51 = 81.
  const std::string gatt = HexOf(Repeat(51, 1)) + " " + HexOf(Repeat(51, 2));

  // Event payloads are packed without alignment: in type 9 the flag at 0 is followed by integers
  // at 1 and 5. Values of variable length come last, right after their length, as in type 5 with
  // the length at 41 and the value at 45.
  const struct {
    uint32_t type;
    Bytes payload;
    std::string call;
  } cases[] = {
      {4, Fields(8).I32(0, 7).I32(4, 1).bytes, "Inbound 7 1"},
      {5, Fields(48).I32(0, 2).Text(4, uuid).I32(41, 3).Raw(45, {0x0A, 0x0B, 0x0C}).bytes,
       "Receive 2 " + uuid + " 0a0b0c"},
      {9, Fields(10).U8(0, 1).I32(1, 4).I32(5, 1).U8(9, 0).bytes, "Peripheral 1 4 1 0"},
      {12, scan.bytes,
       "Scan 0 [11:22:33:44:55:66 -60 bot " + std::string(Drel::kDeviceInfoServiceUUID) + " " +
           Drel::kPairingServiceUUID + " m40:" + HexOf(Repeat(32, 0x5A)) + " a3:020106]"},
      {12, Fields(8).I32(0, 3).bytes, "Scan 3"},
      {14, Fields(30 + 102).Text(0, kAddress).I32(18, 1).I32(22, 5).I32(26, 2).Raw(30, Repeat(51, 1))
               .Raw(81, Repeat(51, 2)).bytes,
       "Outbound " + kAddress + " 1 5 " + gatt},
      {16, Fields(51).I32(0, 5).Text(4, uuid).I32(41, -3).I32(45, 2).Raw(49, {0xFE, 0xED}).bytes,
       "CharRead 5 -3 " + uuid + " feed"},
      {18, Fields(87).I32(0, 5).Text(4, uuid).Text(41, Drel::kCharacteristicUserDescriptionDescriptorUUID)
               .I32(78, 0).I32(82, 1).Raw(86, {1}).bytes,
       "DescRead 5 0 " + uuid + " " + Drel::kCharacteristicUserDescriptionDescriptorUUID + " 01"},
      {20, Fields(22).Text(0, kAddress).I32(18, 0).bytes, "ParamResult " + kAddress + " 0"},
  };

  Link link;
  ASSERT_TRUE(link.connected);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // All events are queued before the loop runs, so the client has to cut several frames out of
    // one stream and keep their order.
    link.daemon.Send(Frame(c.type, c.payload));
    expected.push_back(c.call);
  }
  // Waiting for at least the expected number lets a surplus call end the wait and fail the
  // comparison below, instead of timing out.
  ASSERT_TRUE(link.RunUntil([&] { return link.client.calls.size() >= expected.size(); }));
  EXPECT_EQ(link.client.calls, expected);
}

TEST(IPCClient, APingIsAnsweredAndUnknownTypesAreLogged) {
  Link link;
  ASSERT_TRUE(link.connected);
  AndroidLogCapture logs;
  link.daemon.Send(Frame(3, Fields(49).bytes));  // a request type, never sent by the daemon
  link.daemon.Send(Frame(99, {}));
  link.daemon.Send(Frame(2, {}));
  // The ping goes last as a barrier: frames are handled in order, so once its answer (type 2)
  // arrives, the three before it have been dealt with and their log lines can be checked.
  link.daemon.Send(Frame(1, {}));
  ASSERT_TRUE(link.RunUntil([&] { return link.daemon.Frames().size() == 1; }));
  EXPECT_EQ(link.daemon.Frames()[0].first, 2u);
  EXPECT_TRUE(link.daemon.Frames()[0].second.empty());
  EXPECT_TRUE(logs.Has("ipc-client: Unknown IPC message : 3"));
  EXPECT_TRUE(logs.Has("ipc-client: Unknown IPC message : 99"));
  EXPECT_TRUE(link.client.calls.empty());
  EXPECT_EQ(link.client.peerCloses, 0);
}

// A daemon that sends pings and never reads: the answers pile up until the
// queue's bound, then the link is dropped instead of growing the client.
TEST(IPCClient, APeerThatStopsReadingIsDroppedAtTheQueueBound) {
  Link link;
  ASSERT_TRUE(link.connected);
  AndroidLogCapture logs;
  // Keeps the log down to warnings while tens of thousands of pings are handled; the message about
  // the drop still has to get through.
  setMinLogLevel(ANDROID_LOG_WARN);
  Bytes pings;
  // An empty ping is just its 16-byte header, so one batch is 4096 * 16 = 65,536 bytes.
  for (int i = 0; i < 4096; ++i) {
    const Bytes ping = Frame(1, {});
    pings.insert(pings.end(), ping.begin(), ping.end());
  }
  // At most 12 MB of pings: 16-byte answers to all of them would queue far
  // more than the bound.
  for (int batch = 0; batch < 200 && link.client.peerCloses == 0; ++batch) {
    link.daemon.Send(pings);
    // Uses RunLoopUntil directly because link.RunUntil would pump the daemon, and reading the
    // answers would keep the client's queue from ever filling. The wait ends when the client drops
    // the link or has read the whole batch.
    ASSERT_TRUE(RunLoopUntil(link.loop, [&] {
      return link.client.peerCloses > 0 || link.daemon.UnreadByClient() == 0;
    }));
  }
  EXPECT_EQ(link.client.peerCloses, 1);
  EXPECT_EQ(link.client.Socket(), -1);
  EXPECT_TRUE(logs.Has("send queue of fd")) << "the drop is logged";
  EXPECT_FALSE(link.client.StopScan()) << "not connected any more";
  // The daemon sees the link end once it reads what reached it.
  EXPECT_TRUE(link.RunUntil([&] { return link.daemon.clientClosed; }));
  setMinLogLevel(4);
}

TEST(IPCClient, PayloadsThatAnnounceMoreThanTheyHoldAreRefused) {
  // Each of these payloads has room for one whole record, so the refusal must come from the one
  // wrong count or length and not from a short payload.
  Fields oneRecord(8 + 308);
  oneRecord.I32(4, 2);  // two records announced, one present
  // A record has four UUID slots; a fifth would be read from the name field.
  Fields fiveUUIDs(8 + 308);
  fiveUUIDs.I32(4, 1).I32(8 + 22, 5);
  Fields negativeUUIDs(8 + 308);
  negativeUUIDs.I32(4, 1).I32(8 + 22, -1);
  Fields negativeManufacturer(8 + 308);
  negativeManufacturer.I32(4, 1).I32(8 + 206, -5);
  Fields negativeAdvertisement(8 + 308);
  negativeAdvertisement.I32(4, 1).I32(8 + 242, -1);

  // The "short" cases are one byte below the fixed part of their message, such as 7 of 8 or 44 of
  // 45. The length of -1 guards against wrapping: as an unsigned 32-bit number, 45 + 4294967295 is
  // 44, which would pass a plain size comparison. The huge count does the same for count times
  // record size.
  const struct {
    const char* name;
    uint32_t type;
    Bytes payload;
  } cases[] = {
      {"short InboundConnectionChange", 4, Fields(7).bytes},
      {"short ReceiveMessage header", 5, Fields(44).bytes},
      {"ReceiveMessage value longer than sent", 5, Fields(50).I32(41, 10).bytes},
      {"ReceiveMessage value length 2^32-1", 5, Fields(50).I32(41, -1).bytes},
      {"short PeripheralStateUpdate", 9, Fields(9).bytes},
      {"short ScanResults", 12, Fields(7).bytes},
      {"ScanResults count above records", 12, oneRecord.bytes},
      {"ScanResults negative count", 12, Fields(8).I32(4, -1).bytes},
      {"ScanResults huge count", 12, Fields(8).I32(4, 0x7FFFFFFF).bytes},
      {"ScanResults five service UUIDs", 12, fiveUUIDs.bytes},
      {"ScanResults negative UUID count", 12, negativeUUIDs.bytes},
      {"ScanResults negative manufacturer length", 12, negativeManufacturer.bytes},
      {"ScanResults negative advertisement length", 12, negativeAdvertisement.bytes},
      {"short OutboundConnectionChange", 14, Fields(29).bytes},
      {"OutboundConnectionChange count above records", 14, Fields(30 + 51).I32(26, 2).bytes},
      {"OutboundConnectionChange negative count", 14, Fields(30).I32(26, -2).bytes},
      {"CharacteristicReadResult value longer than sent", 16, Fields(52).I32(45, 4).bytes},
      {"short CharacteristicReadResult", 16, Fields(48).bytes},
      {"DescriptorReadResult value longer than sent", 18, Fields(86).I32(82, 1).bytes},
      {"short DescriptorReadResult", 18, Fields(85).bytes},
      {"short RequestConnectionParameterUpdateResult", 20, Fields(21).bytes},
  };

  Link link;
  ASSERT_TRUE(link.connected);
  AndroidLogCapture logs;
  for (const auto& c : cases) {
    // Both records are emptied for every case, otherwise the log line or marker of the previous
    // one would satisfy the checks.
    logs.Clear();
    link.client.calls.clear();
    link.daemon.Send(Frame(c.type, c.payload));
    link.daemon.Send(Frame(4, Fields(8).I32(0, 42).bytes));  // a marker behind it: the link stays up
    ASSERT_TRUE(link.RunUntil([&] { return !link.client.calls.empty(); })) << c.name;
    // The marker is the only call allowed. Since it was sent second, its arrival shows that the
    // bad frame was already processed, reached no handler and left the stream in step.
    EXPECT_EQ(link.client.calls, (std::vector<std::string>{"Inbound 42 0"})) << c.name;
    EXPECT_TRUE(logs.Has("ipc-client: refusing")) << c.name;
  }
  EXPECT_EQ(link.client.peerCloses, 0);
}

TEST(IPCClient, ConnectingWithoutADaemonFails) {
  // A fresh root has no socket file at the daemon's path, which is why connect reports errno 2
  // (ENOENT) below.
  Drel::Testing::ScopedSysRoot root;
  AndroidLogCapture logs;
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  {
    // The inner scope destroys the client before its loop; the other order would leave it with a
    // freed loop.
    RecordingClient client(loop);
    EXPECT_FALSE(client.Connect());
    EXPECT_TRUE(logs.Has("ipc-client: connect errno = 2"));
    EXPECT_FALSE(client.StopScan());  // no peer yet
  }
  ev_loop_destroy(loop);
}

TEST(IPCClient, ADaemonOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a daemon under another user";
  Drel::Testing::ScopedSysRoot root;
  const std::string path = Drel::Util::SystemPath(Drel::kBleDaemonSocketPath);
  const std::string folder = path.substr(0, path.rfind('/'));
  // The other user must be able to create a socket file in the folder, hence 0777, and to pass
  // through the root directory to reach it, hence 0755.
  ASSERT_EQ(system(("mkdir -p '" + folder + "' && chmod 0777 '" + folder + "' && chmod 0755 '" + root.Root() + "'")
                       .c_str()),
            0);
  // ready carries a byte from child to parent once the child listens; release carries one back
  // when the child may exit.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The group is changed before the user, because after setuid the process no longer has the right
  // to change its group. Each failing step exits with its own code, from 2 to 5.
  if (child == 0) {
    // Only system calls from here on: listen as "nobody" until released.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strlcpy(address.sun_path, path.c_str(), sizeof(address.sun_path));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 2) != 0) _exit(3);
    char c = 'r';
    // Written only after listen has succeeded, so the parent cannot try to connect too early. The
    // child never calls accept; the backlog is enough for the client's connect to complete.
    if (write(ready[1], &c, 1) != 1) _exit(4);
    if (read(release[0], &c, 1) < 0) _exit(5);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  AndroidLogCapture logs;
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  {
    RecordingClient client(loop);
    // The socket connects, but its owner has uid 65534, so Connect must fail and leave the client
    // without a socket, just as if no daemon were there.
    EXPECT_FALSE(client.Connect());
    EXPECT_TRUE(logs.Has("ipc-client: refusing IPC server of uid 65534"));
    EXPECT_EQ(client.Socket(), -1);
    EXPECT_FALSE(client.StopScan());
  }
  ev_loop_destroy(loop);
  // The child is kept alive until the client's checks are done, then released and reaped. Exit
  // status 0 confirms that it really listened as the other user.
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}
