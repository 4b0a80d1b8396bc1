/*
 * Turns each Send call into a task on the executor that queues the callback with a deadline and
 * then writes one datagram. A poll that reschedules itself reads the answers, hands each to the
 * front of the queue for its kind and then ends overdue requests. Answers carry no request id, so
 * queue order must stay the same as sending order. Tasks and the poll hold the client weakly, so
 * pending work does not keep it alive.
 */
#include "varorarurur/messaging/tokenClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "drel/util/logging/logging.h"
#include "drel/util/paths/systemPaths.h"
#include "varorarurur/messaging/peerCheck.h"

namespace Drel {
namespace Varorarurur {

namespace {
// An answer can wait about this long before it is read, and a time-out can be noticed this much
// late.
constexpr std::chrono::milliseconds kPollInterval{20};
// Room for the largest answer: a tag, an error byte and two texts of up to 65535 bytes, each with
// a two-byte count, make 131076 bytes, and this is 131080.
constexpr size_t kMaxAnswerBytes = 2 * 65536 + 8;
}  // namespace

std::shared_ptr<TokenClient> TokenClient::Create(TaskExecutor* executor, std::chrono::milliseconds requestTimeout) {
  // The constructor is private, so make_shared cannot reach it. The client must be owned by a
  // shared_ptr because the Send operations and the poll call shared_from_this.
  return std::shared_ptr<TokenClient>(new TokenClient(executor, requestTimeout));
}

TokenClient::TokenClient(TaskExecutor* executor, std::chrono::milliseconds requestTimeout)
    : _executor(executor), _requestTimeout(requestTimeout) {}

TokenClient::~TokenClient() = default;

bool TokenClient::Connect() {
  bool connected = false;
  // Capturing this and a local by reference works because WakeSync returns only after the task has
  // run.
  _executor->WakeSync([this, &connected] {
    const std::string server = Util::SystemPath(kServerSocket);
    // The connected socket takes datagrams from this one peer only, so
    // checking who owns it checks every answer.
    if (!IsSocketOfTrustedUser(server)) {
      LOG_WARNING("TokenClient.Connect.UntrustedServer", "Refusing token server %s", server.c_str());
      return;
    }
    // A repeated Connect keeps the socket that is already open.
    connected = _client.IsConnected() || _client.Connect(Util::SystemPath(kClientSocket), server);
    if (connected) SchedulePoll();
  });
  return connected;
}

std::shared_ptr<TokenResponseHandle> TokenClient::SendAuthRequest(std::string sessionToken, std::string clientName,
                                                                  std::string appId, AuthCallback callback) {
  return PostAuth(AuthKind::Primary, std::move(sessionToken), std::move(clientName), std::move(appId),
                  std::move(callback));
}

std::shared_ptr<TokenResponseHandle> TokenClient::SendSecondaryAuthRequest(std::string sessionToken,
                                                                           std::string clientName, std::string appId,
                                                                           AuthCallback callback) {
  return PostAuth(AuthKind::Secondary, std::move(sessionToken), std::move(clientName), std::move(appId),
                  std::move(callback));
}

std::shared_ptr<TokenResponseHandle> TokenClient::SendReassociateAuthRequest(std::string sessionToken,
                                                                             std::string clientName,
                                                                             std::string appId,
                                                                             AuthCallback callback) {
  return PostAuth(AuthKind::Reassociate, std::move(sessionToken), std::move(clientName), std::move(appId),
                  std::move(callback));
}

// The three authorisation requests differ only in the message built here and share one queue,
// since their answers have the same tag.
std::shared_ptr<TokenResponseHandle> TokenClient::PostAuth(AuthKind kind, std::string sessionToken,
                                                           std::string clientName, std::string appId,
                                                           AuthCallback callback) {
  auto handle = std::make_shared<TokenResponseHandle>();
  std::weak_ptr<TokenClient> weakSelf = shared_from_this();
  // The task shares ownership of the handle but not of the client. If the client is gone when the
  // task runs, the request ends without a callback. The lambda is mutable so that the captured
  // texts can be moved on.
  _executor->Wake([weakSelf, handle, kind, callback = std::move(callback), sessionToken = std::move(sessionToken),
                   clientName = std::move(clientName), appId = std::move(appId)]() mutable {
    auto self = weakSelf.lock();
    if (!self) return;
    const bool fits = sessionToken.size() <= 255 && clientName.size() <= 255 && appId.size() <= 255;
    if (!fits) {
      // A one-byte count cannot carry it; cutting it would send another token.
      LOG_WARNING("TokenClient.Auth.TooLong", "Refusing an authorisation request with a text over 255 bytes");
      // Called straight from the task, with no queue entry made, so later answers still meet the
      // right requests.
      if (callback && handle->valid) callback(TokenError::InvalidToken, std::string(), std::string());
      return;
    }
    // Queued and sent within one task, so no other request can come between and upset the order.
    // The time-out counts from here, not from the caller's Send.
    self->_pendingAuth.push_back(
        {std::move(callback), handle, std::chrono::steady_clock::now() + self->_requestTimeout});
    TokenRequest request;
    switch (kind) {
      case AuthKind::Primary:
        request.Set_authRequest(AuthRequest{std::move(sessionToken), std::move(clientName), std::move(appId)});
        break;
      case AuthKind::Secondary:
        request.Set_secondaryAuthRequest(
            SecondaryAuthRequest{std::move(sessionToken), std::move(clientName), std::move(appId)});
        break;
      case AuthKind::Reassociate:
        request.Set_reassociateAuthRequest(
            ReassociateAuthRequest{std::move(sessionToken), std::move(clientName), std::move(appId)});
        break;
    }
    self->SendPacked(request);
    // Needed even without a connection, since the poll is also what ends the request at its
    // time-out.
    self->SchedulePoll();
  });
  return handle;
}

std::shared_ptr<TokenResponseHandle> TokenClient::SendJwtRequest(JwtCallback callback) {
  auto handle = std::make_shared<TokenResponseHandle>();
  std::weak_ptr<TokenClient> weakSelf = shared_from_this();
  _executor->Wake([weakSelf, handle, callback = std::move(callback)]() mutable {
    auto self = weakSelf.lock();
    if (!self) return;
    // JWT requests have their own queue, so a JWT answer may overtake an authorisation answer
    // without being mismatched.
    self->_pendingJwt.push_back({std::move(callback), handle, std::chrono::steady_clock::now() + self->_requestTimeout});
    self->SendPacked(TokenRequest(JwtRequest{false}));
    self->SchedulePoll();
  });
  return handle;
}

void TokenClient::SendPacked(const TokenRequest& request) {
  std::vector<uint8_t> bytes(request.Size());
  // A message that does not pack to its announced size is not sent. Its entry is already queued,
  // so the requester hears ConnectionFailed at the deadline.
  if (request.Pack(bytes.data(), bytes.size()) != bytes.size()) return;
  // Unsent requests stay queued and end at their time-out.
  _client.Send(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool TokenClient::HandleAnswer(const uint8_t* data, size_t length) {
  TokenResponse answer;
  // The decoder must use up exactly the whole datagram, so leftover bytes cause a drop too. This
  // comes before any queue is touched, and a bad answer takes no request with it.
  if (answer.Unpack(data, length) != length) {
    LOG_WARNING("TokenClient.Answer.Malformed", "Dropping a token answer of %zu bytes that does not decode", length);
    return false;
  }
  switch (answer.GetTag()) {
    case TokenResponseTag::authResponse: {
      if (_pendingAuth.empty()) break;
      // Moved out and popped before the call, so the callback finds the queue already without this
      // entry.
      Pending<AuthCallback> pending = std::move(_pendingAuth.front());
      _pendingAuth.pop_front();
      const AuthResponse& auth = answer.Get_authResponse();
      // A cleared handle skips only the call. The entry is used up all the same, or the next
      // answer would go to the wrong request.
      if (pending.callback && pending.handle->valid) {
        pending.callback(static_cast<TokenError>(auth.error), auth.appToken, auth.jwtToken);
      }
      return true;
    }
    case TokenResponseTag::jwtResponse: {
      if (_pendingJwt.empty()) break;
      Pending<JwtCallback> pending = std::move(_pendingJwt.front());
      _pendingJwt.pop_front();
      const JwtResponse& jwt = answer.Get_jwtResponse();
      if (pending.callback && pending.handle->valid) pending.callback(static_cast<TokenError>(jwt.error), jwt.jwtToken);
      return true;
    }
    default:
      break;
  }
  LOG_WARNING("TokenClient.Answer.Unexpected", "Dropping a token answer nobody waits for");
  return false;
}

void TokenClient::ExpireOverdue(std::chrono::steady_clock::time_point now) {
  // Every entry gets the same time-out added as it is queued, so deadlines never decrease towards
  // the back, and the loop can stop at the first one not yet due. A deadline equal to now counts
  // as passed.
  while (!_pendingAuth.empty() && _pendingAuth.front().deadline <= now) {
    Pending<AuthCallback> pending = std::move(_pendingAuth.front());
    _pendingAuth.pop_front();
    if (pending.callback && pending.handle->valid) pending.callback(TokenError::ConnectionFailed, {}, {});
  }
  while (!_pendingJwt.empty() && _pendingJwt.front().deadline <= now) {
    Pending<JwtCallback> pending = std::move(_pendingJwt.front());
    _pendingJwt.pop_front();
    if (pending.callback && pending.handle->valid) pending.callback(TokenError::ConnectionFailed, {});
  }
}

// Reads until Recv gives zero or less, so several answers can be delivered in one poll. Whatever
// remains waits for the next one.
void TokenClient::ReceiveAnswers() {
  std::vector<char> buffer(kMaxAnswerBytes);
  for (;;) {
    const ssize_t received = _client.Recv(buffer.data(), buffer.size());
    if (received <= 0) break;
    HandleAnswer(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(received));
  }
}

void TokenClient::SchedulePoll() {
  // The flag is never cleared, so a client has one poll chain however many requests and Connects
  // ask for it. It needs no lock because callers are on the loop thread.
  if (_polling) return;
  _polling = true;
  std::weak_ptr<TokenClient> weakSelf = shared_from_this();
  // The function has to hand itself to the executor again, so it lives on the heap and captures
  // itself weakly; a strong capture would be a cycle that never frees it.
  auto repeat = std::make_shared<std::function<void()>>();
  *repeat = [weakSelf, repeat = std::weak_ptr<std::function<void()>>(repeat)]() {
    auto self = weakSelf.lock();
    auto again = repeat.lock();
    // Once the client is destroyed the chain ends here, as nothing is scheduled again.
    if (!self || !again) return;
    // Answers are read before time-outs are checked, so one already waiting in the socket still
    // reaches its request even if the deadline has just passed.
    self->ReceiveAnswers();
    self->ExpireOverdue(std::chrono::steady_clock::now());
    self->_executor->WakeAfter(*again, std::chrono::steady_clock::now() + kPollInterval);
  };
  // The lasting strong reference. Without it the function's weak capture could no longer be locked
  // on a later run, and polling would stop.
  _poll = repeat;
  _executor->WakeAfter(*repeat, std::chrono::steady_clock::now() + kPollInterval);
}

}  // namespace Varorarurur
}  // namespace Drel
