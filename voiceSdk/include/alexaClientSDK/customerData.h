// Everything that keeps data about the user registers here, so that signing
// out can wipe it all in one call.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace alexaClientSDK {

class CustomerDataHandler;

class CustomerDataManager {
 public:
  void addDataHandler(CustomerDataHandler* handler);
  void removeDataHandler(CustomerDataHandler* handler);
  // Calls every handler's clearData.
  void clearData();

 private:
  std::recursive_mutex _mutex;
  std::vector<CustomerDataHandler*> _handlers;
};

// Registers with the manager for its whole life.
class CustomerDataHandler {
 public:
  explicit CustomerDataHandler(std::shared_ptr<CustomerDataManager> manager);
  virtual ~CustomerDataHandler();
  CustomerDataHandler(const CustomerDataHandler&) = delete;
  CustomerDataHandler& operator=(const CustomerDataHandler&) = delete;

  virtual void clearData() = 0;

 private:
  std::shared_ptr<CustomerDataManager> _manager;
};

}  // namespace alexaClientSDK
