/*
 * Passes a request to clear customer data on to the registered handlers. A handler adds itself on
 * construction and removes itself on destruction, and shares ownership of the manager, so the
 * manager outlives it.
 */
#include "alexaClientSDK/customerData.h"

#include <algorithm>

namespace alexaClientSDK {

void CustomerDataManager::addDataHandler(CustomerDataHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (handler && std::find(_handlers.begin(), _handlers.end(), handler) == _handlers.end()) _handlers.push_back(handler);
}

void CustomerDataManager::removeDataHandler(CustomerDataHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _handlers.erase(std::remove(_handlers.begin(), _handlers.end(), handler), _handlers.end());
}

void CustomerDataManager::clearData() {
  // Held while clearing so that no handler is destroyed under the call.
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  // The mutex is recursive, so a handler may add or remove handlers from its own clearData;
  // looping over a copy keeps that from invalidating the iteration.
  const auto handlers = _handlers;
  for (auto* handler : handlers) handler->clearData();
}

CustomerDataHandler::CustomerDataHandler(std::shared_ptr<CustomerDataManager> manager) : _manager(std::move(manager)) {
  if (_manager) _manager->addDataHandler(this);
}

CustomerDataHandler::~CustomerDataHandler() {
  if (_manager) _manager->removeDataHandler(this);
}

}  // namespace alexaClientSDK
