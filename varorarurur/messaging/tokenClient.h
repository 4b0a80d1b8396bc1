// Asks the cloud process for tokens on behalf of the phone app: account
// authorisation (primary owner, secondary user, re-association) and JWTs.
// One TokenRequest per datagram; callbacks wait in request order until the
// matching answer comes or their time-out passes.
//
// Every queue and socket touch runs on the executor's loop thread; the Send
// operations only post work there and return the handle at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "bleClient/taskExecutor/taskExecutor.h"
#include "localUdp/localUdpClient.h"
#include "voro/rescueMessaging.h"

namespace Drel {
namespace Varorarurur {

enum class TokenError : uint8_t {
  NoError = 0,
  NullToken = 1,
  InvalidToken = 2,
  ConnectionFailed = 3,  // also what an unanswered request ends with
  WrongAccount = 4,
};

// Cleared by the requester when it no longer wants the answer.
struct TokenResponseHandle {
  bool valid = true;
};

class TokenClient : public std::enable_shared_from_this<TokenClient> {
 public:
  using AuthCallback = std::function<void(TokenError, std::string appToken, std::string jwtToken)>;
  using JwtCallback = std::function<void(TokenError, std::string jwtToken)>;

  static constexpr const char* kServerSocket = "/dev/socket/token_server";
  static constexpr const char* kClientSocket = "/dev/socket/qnr_rescue_token_client";
  static constexpr std::chrono::milliseconds kDefaultRequestTimeout{15000};

  static std::shared_ptr<TokenClient> Create(TaskExecutor* executor,
                                             std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout);
  ~TokenClient();

  // Connects to the cloud process (names under the system root) and starts
  // taking answers. False when the server's socket is missing, belongs to a
  // user other than ours or root, or cannot be reached. Waits for the loop.
  bool Connect();

  std::shared_ptr<TokenResponseHandle> SendAuthRequest(std::string sessionToken, std::string clientName,
                                                       std::string appId, AuthCallback callback);
  std::shared_ptr<TokenResponseHandle> SendSecondaryAuthRequest(std::string sessionToken, std::string clientName,
                                                                std::string appId, AuthCallback callback);
  std::shared_ptr<TokenResponseHandle> SendReassociateAuthRequest(std::string sessionToken, std::string clientName,
                                                                  std::string appId, AuthCallback callback);
  std::shared_ptr<TokenResponseHandle> SendJwtRequest(JwtCallback callback);

  // Loop thread: one answer datagram to the head of its queue. False (and
  // nothing delivered) when it does not decode whole or nothing waits for it.
  bool HandleAnswer(const uint8_t* data, size_t length);
  // Loop thread: ends every request older than the time-out with
  // ConnectionFailed.
  void ExpireOverdue(std::chrono::steady_clock::time_point now);

  size_t PendingAuthCount() const { return _pendingAuth.size(); }
  size_t PendingJwtCount() const { return _pendingJwt.size(); }

 private:
  template <typename Callback>
  struct Pending {
    Callback callback;
    std::shared_ptr<TokenResponseHandle> handle;
    std::chrono::steady_clock::time_point deadline;
  };
  enum class AuthKind { Primary, Secondary, Reassociate };

  TokenClient(TaskExecutor* executor, std::chrono::milliseconds requestTimeout);
  std::shared_ptr<TokenResponseHandle> PostAuth(AuthKind kind, std::string sessionToken, std::string clientName,
                                                std::string appId, AuthCallback callback);
  void SendPacked(const TokenRequest& request);
  void ReceiveAnswers();
  void SchedulePoll();

  TaskExecutor* _executor;
  std::chrono::milliseconds _requestTimeout;
  std::deque<Pending<AuthCallback>> _pendingAuth;
  std::deque<Pending<JwtCallback>> _pendingJwt;
  LocalUdpClient _client;
  bool _polling = false;
  std::shared_ptr<std::function<void()>> _poll;  // the repeating answer and time-out check
};

}  // namespace Varorarurur
}  // namespace Drel
