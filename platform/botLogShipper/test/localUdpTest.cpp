/*
 * Checks a datagram link over Unix sockets: a LocalUdpClient binds its own name and says hello,
 * and a LocalUdpServer takes the sender of that hello as the client it answers. The tests cover
 * the server's two modes, failed sends, full-length names, datagrams from another user, descriptor
 * inheritance and client socket files that vanish. The fixture puts the socket names under a
 * temporary system root. Server reads return at once, so the helpers poll for an expected state.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fstream>
#include <set>

#include "drel/testing/captureLogger.h"
#include "drel/util/paths/systemPaths.h"
#include "drel/util/process/forkAndExec.h"
#include "localUdp/localUdpClient.h"
#include "localUdp/localUdpServer.h"

namespace {

// Polls until done() holds or five seconds have passed.
bool PollUntil(const std::function<bool()>& done) {
  // The steady clock keeps the limit right when the system time changes. The deadline is looked at
  // after done() has failed, so done() runs at least once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The next datagram the server passes on, "" after five seconds.
std::string NextFrom(LocalUdpServer& server) {
  char buffer[2048];
  std::string got;
  // Recv gives 0 both for an empty queue and for a hello it swallows, and a negative value on
  // failure, so the loop goes on through all of these. A test can thus send right after Connect
  // and read its text here without draining the hello first.
  PollUntil([&] {
    const ssize_t n = server.Recv(buffer, sizeof(buffer));
    if (n > 0) got.assign(buffer, static_cast<size_t>(n));
    return n > 0;
  });
  return got;
}

std::string NextFrom(LocalUdpClient& client) {
  char buffer[2048];
  std::string got;
  PollUntil([&] {
    const ssize_t n = client.Recv(buffer, sizeof(buffer));
    if (n > 0) got.assign(buffer, static_cast<size_t>(n));
    return n > 0;
  });
  return got;
}

bool Send(LocalUdpClient& client, const std::string& text) {
  return client.Send(text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Drains the server until it has a client (the hello has arrived).
bool AwaitClient(LocalUdpServer& server) {
  char buffer[64];
  return PollUntil([&] {
    // The result is dropped, and one read happens even when there is a client already, so a
    // payload waiting here would be lost. Call this before the client sends anything but its
    // hello.
    server.Recv(buffer, sizeof(buffer));
    return server.HasClient();
  });
}

class LocalUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysroot.Path("/dev/socket/x");  // makes the folder
    serverPath = Drel::Util::SystemPath("/dev/socket/_test_server_");
  }
  std::string ClientPath(const std::string& name) { return Drel::Util::SystemPath("/dev/socket/" + name); }

  Drel::Testing::ScopedSysRoot sysroot;
  Drel::Testing::CaptureLogger logs;
  std::string serverPath;
};

}  // namespace

TEST_F(LocalUdpTest, HelloMakesItsSenderTheClientAndIsNotPassedOn) {
  // Stale files at both names do not stop the binds.
  sysroot.WriteFile("/dev/socket/_test_server_", "stale");
  sysroot.WriteFile("/dev/socket/_test_client_", "stale");

  LocalUdpServer server;
  ASSERT_TRUE(server.StartListening(serverPath));
  struct stat info {};
  ASSERT_EQ(stat(serverPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // On Linux a sender needs write permission on the socket file, so 0660 admits the owner and the
  // group and keeps out other unprivileged users.
  EXPECT_EQ(info.st_mode & 0777, 0660u);

  LocalUdpClient client;
  ASSERT_TRUE(client.Connect(ClientPath("_test_client_"), serverPath));
  EXPECT_TRUE(client.IsConnected());
  EXPECT_FALSE(client.Connect(ClientPath("_test_client_"), serverPath));  // already connected
  EXPECT_TRUE(client.IsConnected());

  char buffer[64];
  // Waiting for bytes first tells the two zeros apart: the next Recv returns 0 with the hello in
  // the queue, the later one with the queue empty.
  ASSERT_TRUE(PollUntil([&] { return server.GetIncomingSize() > 0; }));
  EXPECT_EQ(server.Recv(buffer, sizeof(buffer)), 0);  // the hello itself
  EXPECT_TRUE(server.HasClient());
  EXPECT_EQ(server.GetClientPath(), ClientPath("_test_client_"));
  EXPECT_EQ(server.Recv(buffer, sizeof(buffer)), 0);  // nothing pending

  // Only the exact hello is swallowed.
  for (const std::string text : {"ping", "DRELCONX", "DRELCONNECTED"}) {
    // The hello is eight bytes long. DRELCONX has that length too, so comparing lengths is not
    // enough, and the 13 bytes of DRELCONNECTED must not be cut down to a hello.
    ASSERT_TRUE(Send(client, text));
    EXPECT_EQ(NextFrom(server), text);
  }
  ASSERT_EQ(server.Send("pong", 4), 4);
  EXPECT_EQ(NextFrom(client), "pong");

  EXPECT_EQ(server.Send("", 0), 0);
  EXPECT_FALSE(server.StartListening(serverPath));
  EXPECT_TRUE(logs.HasText("LocalUdpServer.StartListening", "Server is already listening"));
  ASSERT_TRUE(Send(client, "still open"));
  EXPECT_EQ(NextFrom(server), "still open");
}

TEST_F(LocalUdpTest, ConnectedModeKeepsItsClientUntilDisconnect) {
  LocalUdpServer server;
  ASSERT_TRUE(server.StartListening(serverPath));
  LocalUdpClient first, second;
  // Both say hello and send before the server reads anything.
  ASSERT_TRUE(first.Connect(ClientPath("_first_"), serverPath));
  ASSERT_TRUE(second.Connect(ClientPath("_second_"), serverPath));
  ASSERT_TRUE(Send(first, "from first"));
  ASSERT_TRUE(Send(second, "from second"));

  // Four datagrams wait in order: both hellos, "from first" and "from second". NextFrom reads the
  // first hello, which settles the client, skips the second hello and returns "from first"; the
  // Recv after it meets "from second" and reports 0.
  EXPECT_EQ(NextFrom(server), "from first");
  EXPECT_EQ(server.GetClientPath(), ClientPath("_first_"));
  char buffer[64];
  EXPECT_EQ(server.Recv(buffer, sizeof(buffer)), 0);  // the second sender is not heard
  EXPECT_EQ(server.GetClientPath(), ClientPath("_first_"));

  // While the server is connected to the first, the kernel refuses the second.
  EXPECT_EQ(second.Send("again", 5), -1);
  // The failed send also drops the client's own link. Without that the Connect below would return
  // false, as it does on a client that is still connected.
  EXPECT_FALSE(second.IsConnected());

  server.Disconnect();
  EXPECT_FALSE(server.HasClient());
  ASSERT_TRUE(second.Connect(ClientPath("_second_"), serverPath));
  ASSERT_TRUE(AwaitClient(server));
  EXPECT_EQ(server.GetClientPath(), ClientPath("_second_"));
  ASSERT_EQ(server.Send("hi second", 9), 9);
  EXPECT_EQ(NextFrom(second), "hi second");
}

TEST_F(LocalUdpTest, UnconnectedModeAnswersTheLatestDistinctSender) {
  LocalUdpServer server;
  // Without a kernel connection to one peer the server can hear both clients, and its reply
  // address follows the sender.
  server.SetConnectToClient(false);
  ASSERT_TRUE(server.StartListening(serverPath));
  LocalUdpClient first, second;
  ASSERT_TRUE(first.Connect(ClientPath("_first_"), serverPath));
  ASSERT_TRUE(AwaitClient(server));
  ASSERT_TRUE(second.Connect(ClientPath("_second_"), serverPath));

  struct Step {
    LocalUdpClient* sender;
    const char* expectedClient;
  };
  // The client is first at the start. The turns move it to second, leave it there on a repeat,
  // then move it back to first and again to second; the later switches need no new hello.
  const Step steps[] = {{&second, "_second_"}, {&second, "_second_"}, {&first, "_first_"}, {&second, "_second_"}};
  for (const Step& step : steps) {
    ASSERT_TRUE(Send(*step.sender, "turn"));
    EXPECT_EQ(NextFrom(server), "turn");
    EXPECT_EQ(server.GetClientPath(), ClientPath(step.expectedClient));
    ASSERT_EQ(server.Send("reply", 5), 5);
    EXPECT_EQ(NextFrom(*step.sender), "reply");
  }
}

TEST_F(LocalUdpTest, SendsToAnAbsentPeerFail) {
  LocalUdpClient client;
  char buffer[16];
  // An unconnected client answers 0, while the server below answers -1 when it has no client.
  EXPECT_EQ(client.Send("x", 1), 0);  // not connected
  EXPECT_EQ(client.Recv(buffer, sizeof(buffer)), 0);
  EXPECT_FALSE(client.Connect(ClientPath("_client_"), serverPath));  // nobody listens
  EXPECT_FALSE(client.IsConnected());
  // sun_path holds 108 bytes on Linux, so 120 characters are too long even before the folder is
  // added.
  EXPECT_FALSE(client.Connect(ClientPath(std::string(120, 'n')), serverPath));  // does not fit sun_path

  LocalUdpServer server;
  ASSERT_TRUE(server.StartListening(serverPath));
  EXPECT_EQ(server.Send("x", 1), -1);  // no client, and no log
  EXPECT_EQ(logs.Count("LocalUdpServer.Send.Fail"), 0u);
  EXPECT_EQ(server.Recv(buffer, sizeof(buffer)), 0);

  ASSERT_TRUE(client.Connect(ClientPath("_client_"), serverPath));
  ASSERT_TRUE(AwaitClient(server));
  client.Disconnect();
  unlink(ClientPath("_client_").c_str());
  EXPECT_LT(server.Send("lost", 4), 0);
  // A lost reply to a known client gives a warning, unlike the send without a client above, which
  // logged nothing.
  EXPECT_EQ(logs.Count("LocalUdpServer.Send.Fail", Drel::Util::LogLevel::Warning), 1u);
  EXPECT_TRUE(server.HasClient());  // dropping it is the owner's call

  LocalUdpClient other;
  ASSERT_TRUE(other.Connect(ClientPath("_other_"), serverPath));
  server.StopListening();
  EXPECT_EQ(other.Send("gone", 4), -1);
  EXPECT_FALSE(other.IsConnected());
}

TEST_F(LocalUdpTest, AFullLengthSenderNameIsKeptWithinTheAddress) {
  LocalUdpServer server;
  server.SetConnectToClient(false);
  ASSERT_TRUE(server.StartListening(serverPath));

  // A name that fills sun_path to its last byte, without a terminator.
  std::string name = Drel::Util::SystemPath("/dev/socket/");
  sockaddr_un address{};
  // resize pads or cuts the path to the exact size of sun_path, 108 bytes on Linux. No byte is
  // left for a terminator, so the server has to bound the name by a length and not search for a
  // zero.
  name.resize(sizeof(address.sun_path), 'L');
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), sizeof(address.sun_path));
  const int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  std::strncpy(target.sun_path, serverPath.c_str(), sizeof(target.sun_path) - 1);
  // No hello is sent: with SetConnectToClient(false) a plain datagram is enough to make its sender
  // the client.
  ASSERT_EQ(sendto(sender, "long", 4, 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 4);

  EXPECT_EQ(NextFrom(server), "long");
  EXPECT_EQ(server.GetClientPath(), name);
  ASSERT_EQ(server.Send("back", 4), 4);
  char buffer[8] = {};
  ASSERT_TRUE(PollUntil([&] { return recv(sender, buffer, sizeof(buffer), MSG_DONTWAIT) == 4; }));
  EXPECT_EQ(std::string(buffer, 4), "back");
  close(sender);
  unlink(name.c_str());
}

TEST_F(LocalUdpTest, ASenderOfAnotherUserIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a sender as another user";
  constexpr uid_t kNobody = 65534;
  // The other user may reach the socket (it shares our group, as a lax group
  // would let it): only the credentials keep it out.
  LocalUdpServer server;
  server.SetConnectToClient(false);
  ASSERT_TRUE(server.StartListening(serverPath));
  for (const std::string& dir : {sysroot.Root(), sysroot.Root() + "/dev", sysroot.Root() + "/dev/socket"}) {
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  }

  // A flood: the hello and 250 datagrams, sent blocking so that none is lost
  // while the server reads.
  constexpr int kIntrusions = 250;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit, so it runs neither the parent's destructors nor the rest of the
  // test. Codes 3, 4 and 5 tell whether the user change, the link or the flood failed.
  if (child == 0) {
    // setuid changes the user and leaves the group, which is what lets the child through the 0660
    // socket mode.
    if (setuid(kNobody) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un own{}, server{};
    own.sun_family = server.sun_family = AF_UNIX;
    const std::string ownPath = ClientPath("_intruder_");
    std::memcpy(own.sun_path, ownPath.c_str(), ownPath.size());
    std::memcpy(server.sun_path, serverPath.c_str(), serverPath.size());
    unlink(ownPath.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(own)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 ||
        send(fd, LocalUdpServer::kConnectionPacket, LocalUdpServer::kConnectionPacketLength, 0) != 8) {
      _exit(4);
    }
    for (int i = 0; i < kIntrusions; ++i) {
      if (send(fd, "intrusion", 9, 0) != 9) _exit(5);
    }
    _exit(0);
  }
  char buffer[64];
  int status = 0;
  bool childDone = false;
  // Reading and reaping share one loop because the child blocks when the socket's queue is full.
  // childDone stops a second waitpid, which would fail once the child is reaped, and the pending
  // check comes after it so that the last datagrams are judged too.
  ASSERT_TRUE(PollUntil([&] {
    EXPECT_LE(server.Recv(buffer, sizeof(buffer)), 0);
    if (!childDone && waitpid(child, &status, WNOHANG) == child) childDone = true;
    return childDone && !server.HasPendingDatagram();
  }));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not send at all";

  // The first one in full, then one line per hundred.
  std::vector<std::string> warnings;
  for (const auto& log : logs.Logs()) {
    if (log.eventName == "LocalUdpServer.Recv.UntrustedSender") warnings.push_back(log.text);
  }
  // The flood is 251 datagrams with the hello. The first gives the full line, the 250 others give
  // one line at 100 and one at 200, and the last 50 give none.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("from uid 65534"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("Ignored 100 more datagrams from untrusted senders"), std::string::npos) << warnings[1];
  EXPECT_EQ(warnings[2], warnings[1]);
  EXPECT_FALSE(server.HasClient());

  LocalUdpClient friendly;
  ASSERT_TRUE(friendly.Connect(ClientPath("_friendly_"), serverPath));
  ASSERT_TRUE(Send(friendly, "welcome"));
  EXPECT_EQ(NextFrom(server), "welcome");
  EXPECT_EQ(server.GetClientPath(), ClientPath("_friendly_"));
}

namespace {

// What each open descriptor of this process is ("socket:[1234]", a path...).
std::set<std::string> OpenDescriptorTargets() {
  std::set<std::string> targets;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return targets;
  while (const dirent* entry = readdir(dir)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // Skips the entries . and .. of the folder. readlink writes no terminator, so the zeroed
    // buffer and the size less one supply it.
    if (entry->d_name[0] != '.' && readlink(link.c_str(), target, sizeof(target) - 1) > 0) targets.insert(target);
  }
  closedir(dir);
  return targets;
}

}  // namespace

// A program this process starts holds none of the link sockets.
TEST_F(LocalUdpTest, ProgramsStartedByTheProcessDoNotInheritTheSockets) {
  const std::set<std::string> before = OpenDescriptorTargets();
  LocalUdpServer server;
  ASSERT_TRUE(server.StartListening(serverPath));
  LocalUdpClient client;
  ASSERT_TRUE(client.Connect(ClientPath("_inherit_client_"), serverPath));
  std::vector<std::string> sockets;
  for (const std::string& target : OpenDescriptorTargets()) {
    // A socket's target holds its inode number, so it names the same socket here and in the child.
    // The earlier set leaves out sockets that were open before the test.
    if (!before.count(target) && target.rfind("socket:", 0) == 0) sockets.push_back(target);
  }
  ASSERT_EQ(sockets.size(), 2u);

  // The child lists what it was handed across exec.
  const std::string listing = sysroot.Root() + "/child_fds.txt";
  // $$ is the shell itself, so the list shows what survived exec. A descriptor may be gone again
  // when readlink asks for it; the final exit 0 keeps that from failing the call.
  ASSERT_EQ(Drel::ForkAndExec({"/bin/sh", "-c", "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > " + listing + "; exit 0"}), 0);
  std::ifstream in(listing);
  std::set<std::string> inherited;
  for (std::string line; std::getline(in, line);) inherited.insert(line);
  // An empty list would let the check below pass without proving anything.
  ASSERT_FALSE(inherited.empty());
  for (const std::string& socketName : sockets) EXPECT_EQ(inherited.count(socketName), 0u) << socketName;
}

// The server tells its owner when the client's socket file has gone or been
// replaced by a new socket of the same name, and when datagrams wait.
TEST_F(LocalUdpTest, AClientWhoseSocketFileWentOrWasReplacedIsReported) {
  struct Case {
    const char* name;
    bool removeFile;
    bool rebind;
  };
  const Case cases[] = {{"still there", false, false}, {"file removed", true, false}, {"bound again", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalUdpServer server;
    ASSERT_TRUE(server.StartListening(serverPath));
    EXPECT_FALSE(server.HasPendingDatagram());
    EXPECT_FALSE(server.IsClientSocketFileGone()) << "no client yet";
    const std::string clientPath = ClientPath("_gone_client_");
    {
      // The client ends with this block, but its file must outlive it: the first case expects the
      // server to see the file as still there.
      LocalUdpClient client;
      ASSERT_TRUE(client.Connect(clientPath, serverPath));
      ASSERT_TRUE(PollUntil([&] { return server.HasPendingDatagram(); }));
      ASSERT_TRUE(AwaitClient(server));
      EXPECT_FALSE(server.HasPendingDatagram()) << "the hello was read";
      EXPECT_FALSE(server.IsClientSocketFileGone());
      if (c.removeFile) unlink(clientPath.c_str());
    }
    // A new process bound to the same name; the server, still bound to the
    // old one, would refuse its connect.
    const int comeBack = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (c.rebind) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a restart takes a moment
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, clientPath.c_str(), clientPath.size());
      ASSERT_EQ(bind(comeBack, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    // In the third case a file exists at the path again and the answer must still be true, so
    // testing for existence is not enough; the server has to notice that it is another file.
    EXPECT_EQ(server.IsClientSocketFileGone(), c.removeFile);
    EXPECT_TRUE(server.HasClient()) << "the server does not drop it by itself";
    server.Disconnect();
    EXPECT_FALSE(server.IsClientSocketFileGone());
    if (c.rebind) {
      // Refused while the server was bound to the old one, so it sends again.
      LocalUdpClient again;
      // comeBack still holds the old name, so the new client takes another one.
      ASSERT_TRUE(again.Connect(ClientPath("_gone_client_2_"), serverPath));
      ASSERT_TRUE(AwaitClient(server));
      EXPECT_FALSE(server.IsClientSocketFileGone());
    }
    close(comeBack);
  }
}
