// Client-to-server datagrams through LocalUdpClient and LocalUdpServer next to
// the same traffic over a bare socketpair, in one run: the difference is the
// transport's own cost (named sockets, sender credentials, address checks).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "localUdp/localUdpClient.h"
#include "localUdp/localUdpServer.h"

namespace {

std::string TempDir() {
  // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array. The
  // result points into that local array and is copied into the returned string before the array
  // goes away.
  char pattern[] = "/tmp/drel-udpbench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

void BM_BareSocketpair(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  // Non-blocking, so that after a failed send the recv in the same iteration returns at once
  // instead of hanging the run.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::vector<char> out(static_cast<size_t>(state.range(0)), 'm');
  std::vector<char> in(2048);
  for (auto _ : state) {
    // Each datagram is read back before the next is sent, so the queue never builds up.
    if (send(fds[0], out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) state.SkipWithError("send");
    benchmark::DoNotOptimize(recv(fds[1], in.data(), in.size(), 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  close(fds[0]);
  close(fds[1]);
}

void BM_LocalUdpClientToServer(benchmark::State& state) {
  const std::string dir = TempDir();
  LocalUdpServer server;
  LocalUdpClient client;
  if (!server.StartListening(dir + "/server") || !client.Connect(dir + "/client", dir + "/server")) {
    state.SkipWithError("connect");
    return;
  }
  std::vector<char> out(static_cast<size_t>(state.range(0)), 'm');
  std::vector<char> in(2048);
  // Left queued, it would put every timed Recv one datagram behind its Send.
  server.Recv(in.data(), in.size());  // the hello
  for (auto _ : state) {
    if (client.Send(out.data(), out.size()) != static_cast<ssize_t>(out.size())) state.SkipWithError("send");
    benchmark::DoNotOptimize(server.Recv(in.data(), in.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  client.Disconnect();
  server.StopListening();
  // The socket files go first, since rmdir removes only an empty directory.
  unlink((dir + "/server").c_str());
  unlink((dir + "/client").c_str());
  rmdir(dir.c_str());
}

}  // namespace

// Both benchmarks take the same sizes so that their rows pair up; the largest, 1293, fits the
// 2048-byte receive buffer untruncated.
BENCHMARK(BM_BareSocketpair)->Arg(64)->Arg(219)->Arg(1293);
BENCHMARK(BM_LocalUdpClientToServer)->Arg(64)->Arg(219)->Arg(1293);
