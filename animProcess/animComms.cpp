/*
 * Moves raw datagrams between this process and its two peers through two link objects shared by
 * the whole file: a client socket for the robot process and a server socket that the engine
 * process reaches. InitComms opens the robot link and then the engine link; afterwards the send
 * and receive functions work on whichever link is up. Each function that uses a link locks the
 * same mutex first. A failed send or receive closes its link on the spot, so later calls find it
 * down instead of repeating the error.
 */
#include "animProcess/animComms.h"

#include <string>

#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "localUdp/localUdpClient.h"
#include "localUdp/localUdpServer.h"
#include "sysState/sysState.h"

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace AnimComms {

namespace {

constexpr const char* kLogChannel = "AnimComms";
constexpr const char* kRobotClientName = "/dev/socket/_anim_robot_client_";
constexpr const char* kRobotServerName = "/dev/socket/_anim_robot_server_";
constexpr const char* kEngineServerName = "/dev/socket/_engine_anim_server_";

// Declared before the links so that it outlives them at exit.
std::recursive_mutex sLinkMutex;
LocalUdpClient sRobotLink;
LocalUdpServer sEngineLink;  // connected mode: keeps the first engine process that reaches it

// The robot ID is appended directly to the prefix, so with ID 7 the engine server's name ends in
// _engine_anim_server_7. A peer has to build the same name to be reached.
std::string SocketName(const char* name) {
  return Util::SystemPath(name) + std::to_string(SysState::getInstance()->GetRobotID());
}

}  // namespace

std::recursive_mutex& LinkMutex() { return sLinkMutex; }

// A robot failure returns before the engine server is opened. An engine failure leaves the robot
// link open, so a caller that gives up must close it itself.
int InitComms() {
  int result = InitRobotComms();
  if (result != kCommsResultOk) {
    LOG_ERROR("AnimComms.InitComms", "Unable to init robot comms (result %d)", result);
    return result;
  }
  result = InitEngineComms();
  if (result != kCommsResultOk) {
    LOG_ERROR("AnimComms.InitComms", "Unable to init engine comms (result %d)", result);
    return result;
  }
  return kCommsResultOk;
}

// Both names are built and logged before the lock is taken; only the connect runs under it.
int InitRobotComms() {
  const std::string clientName = SocketName(kRobotClientName);
  const std::string serverName = SocketName(kRobotServerName);
  LOG_INFO(kLogChannel, "AnimComms.InitRobotComms", "Connect from %s to %s", clientName.c_str(), serverName.c_str());
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  if (!sRobotLink.Connect(clientName, serverName)) {
    LOG_ERROR("AnimComms.InitRobotComms", "Unable to connect from %s to %s", clientName.c_str(), serverName.c_str());
    return kCommsResultSetupFailed;
  }
  return kCommsResultOk;
}

int InitEngineComms() {
  const std::string serverName = SocketName(kEngineServerName);
  LOG_INFO(kLogChannel, "AnimComms.InitEngineComms", "Start listening at %s", serverName.c_str());
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  if (!sEngineLink.StartListening(serverName)) {
    LOG_ERROR("AnimComms.InitEngineComms", "Unable to listen at %s", serverName.c_str());
    return kCommsResultSetupFailed;
  }
  return kCommsResultOk;
}

bool IsConnectedToRobot() {
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  return sRobotLink.IsConnected();
}

// Listening alone is not enough: this stays false until the server has a client.
bool IsConnectedToEngine() {
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  return sEngineLink.HasClient();
}

void DisconnectRobot() {
  LOG_DEBUG(kLogChannel, "AnimComms.DisconnectRobot", "Disconnect robot");
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  sRobotLink.Disconnect();
}

// Also called by the engine send and receive functions while they hold the lock, which works only
// because the mutex is recursive.
void DisconnectEngine() {
  LOG_DEBUG(kLogChannel, "AnimComms.DisconnectEngine", "Disconnect engine");
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  sEngineLink.Disconnect();
}

bool DropEngineIfGone() {
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  if (!sEngineLink.IsClientSocketFileGone()) {
    return false;
  }
  LOG_WARNING("AnimComms.DropEngineIfGone", "Engine socket %s has gone; waiting for a new engine",
              sEngineLink.GetClientPath().c_str());
  // Comes after the log line, which still needs the client's path.
  sEngineLink.Disconnect();
  return true;
}

bool SendPacketToEngine(const void* bytes, uint32_t size) {
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  if (!sEngineLink.HasClient()) {
    return false;
  }
  const ssize_t sent = sEngineLink.Send(static_cast<const char*>(bytes), size);
  // The size is cast to signed so that an error of -1 compares as less than it. Where ssize_t has
  // 32 bits, an unsigned comparison would turn -1 into a huge number and report success. For 20
  // bytes, a result of 20 succeeds, while 12 or -1 is logged and drops the engine.
  if (sent >= static_cast<ssize_t>(size)) {
    return true;
  }
  LOG_ERROR("AnimComms.SendPacketToEngine.FailedSend", "Failed to send msg contents (%zd of %d bytes sent)", sent,
            static_cast<int>(size));
  DisconnectEngine();
  return false;
}

int GetNextPacketFromEngine(uint8_t* buffer, uint32_t capacity) {
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  if (!sEngineLink.IsListening()) {
    return 0;
  }
  ssize_t received = 0;
  // Receives at least once, then goes on only while the result is 0 and another datagram waits.
  // With two hellos and a 12-byte message queued, the third pass returns 12; with one hello alone,
  // the first pass ends the loop with 0.
  do {
    // 0 is also the hello, which may have more datagrams behind it.
    received = sEngineLink.Recv(reinterpret_cast<char*>(buffer), capacity);
  } while (received == 0 && sEngineLink.HasPendingDatagram());
  // The caller gets 0, the same as for an empty socket, so a loop that reads until 0 also ends
  // after an error.
  if (received < 0) {
    LOG_ERROR("GetNextPacketFromEngine.FailedRecv", "Failed to receive from engine");
    DisconnectEngine();
    return 0;
  }
  return static_cast<int>(received);
}

bool SendPacketToRobot(const void* bytes, uint32_t size) {
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  if (!sRobotLink.IsConnected()) {
    return false;
  }
  const ssize_t sent = sRobotLink.Send(static_cast<const char*>(bytes), size);
  if (sent >= static_cast<ssize_t>(size)) {
    return true;
  }
  LOG_ERROR("SendPacketToRobot.FailedSend", "Failed to send msg contents (%zd bytes sent)", sent);
  // Nothing here reconnects, so after this each send stops at the connection check above and
  // returns false without a log.
  DisconnectRobot();
  return false;
}

// One receive per call: unlike the engine side, an empty datagram is not read past.
int GetNextPacketFromRobot(uint8_t* buffer, uint32_t capacity) {
  std::lock_guard<std::recursive_mutex> lock(sLinkMutex);
  const ssize_t received = sRobotLink.Recv(reinterpret_cast<char*>(buffer), capacity);
  if (received < 0) {
    LOG_ERROR("GetNextPacketFromRobot.FailedRecv", "Failed to receive from robot");
    DisconnectRobot();
    return 0;
  }
  return static_cast<int>(received);
}

}  // namespace AnimComms
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
