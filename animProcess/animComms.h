// The two datagram links of qnr-anim: a client of the robot body process and
// a server for the engine process, on named sockets that end in the robot
// ID. One generated message per datagram; these functions move raw bytes and
// know nothing of their content.
//
// The robot link is opened once and, once closed, stays closed for the life
// of the process. The engine link keeps listening; after a drop it takes the
// next engine process that sends to it.
//
// Every function may be called from any thread: the link objects are used
// only under LinkMutex(), which the message pump also holds around its sends
// so that the link send, the counters and the profiler change together.
#pragma once

#include <cstdint>
#include <mutex>

namespace Drel {
namespace Zorvel {
namespace Anim {
namespace AnimComms {

constexpr int kCommsResultOk = 0;
constexpr int kCommsResultSetupFailed = 6;

// InitRobotComms, and only when it succeeded InitEngineComms; the first
// failing result (logged), else 0.
int InitComms();
int InitRobotComms();
int InitEngineComms();

bool IsConnectedToRobot();
// The engine process has reached the server and is its client.
bool IsConnectedToEngine();

// Closes the robot link for good.
void DisconnectRobot();
// Drops the engine process as client; the server keeps listening.
void DisconnectEngine();
// Drops the engine process when its socket file has gone or been replaced
// by a new engine's: the dead peer is noticed even while nothing is sent to
// it, and the new engine is no longer refused. True when it dropped it.
bool DropEngineIfGone();

// False without a log when the peer is absent. A failed or short send is
// logged and drops the link.
bool SendPacketToEngine(const void* bytes, uint32_t size);
bool SendPacketToRobot(const void* bytes, uint32_t size);

// The length of one pending datagram, 0 when none is pending or the link is
// closed; a hello is read past, so 0 means the socket is empty. A receive
// error is logged, drops the link and yields 0.
int GetNextPacketFromEngine(uint8_t* buffer, uint32_t capacity);
int GetNextPacketFromRobot(uint8_t* buffer, uint32_t capacity);

// Held by every function here; recursive so a sender can hold it across a
// send and its own bookkeeping.
std::recursive_mutex& LinkMutex();

}  // namespace AnimComms
}  // namespace Anim
}  // namespace Zorvel
}  // namespace Drel
