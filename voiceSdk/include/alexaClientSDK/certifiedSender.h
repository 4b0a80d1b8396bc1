// Events that must reach the service (alert and settings events): kept in
// the message storage until the service took them, resent in order after a
// reconnect or a restart.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "alexaClientSDK/context.h"
#include "alexaClientSDK/customerData.h"
#include "alexaClientSDK/message.h"
#include "alexaClientSDK/storage.h"

namespace alexaClientSDK {

class AVSConnectionManager;

class CertifiedSender : public CustomerDataHandler, public RequiresShutdown {
 public:
  // Null (with an error entry) when an argument is missing or the storage
  // does not open.
  static std::shared_ptr<CertifiedSender> create(std::shared_ptr<MessageSenderInterface> messageSender,
                                                 std::shared_ptr<AVSConnectionManager> connectionManager,
                                                 std::shared_ptr<SQLiteMessageStorage> storage,
                                                 std::shared_ptr<CustomerDataManager> dataManager);
  ~CertifiedSender() override;

  // True once the message is stored (it is then sent when it can be).
  std::future<bool> sendJSONMessage(const std::string& jsonMessage, const std::string& uriPathExtension = "");
  void clearData() override;

 protected:
  void doShutdown() override;

 private:
  CertifiedSender(std::shared_ptr<CustomerDataManager> dataManager);
  class Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace alexaClientSDK
