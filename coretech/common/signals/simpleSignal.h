// A callback list with which a producer notifies any number of subscribers.
//
//   Signal::Lib::ProtoSignal<void(int)> changed;
//   auto handle = changed.ConnectScoped([](int v) { ... });  // keep it while subscribed
//   changed.emit(3);                                         // subscribers in subscription order
//   handle.reset();                                          // unsubscribes
//
// Dropping the last copy of the handle removes the subscription; a handle that
// outlives its signal does nothing. A callback may add or remove subscriptions
// (its own included) while the signal emits.
//
// No locking: a signal and its handles belong to one thread (or the owner's lock).
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace Signal {
namespace Lib {

// Keeps the last result; for a void signature collects nothing.
template <typename Result>
struct CollectorDefault {
  using CollectorResult = Result;
  void operator()(Result value) { _last = std::move(value); }
  CollectorResult result() { return std::move(_last); }

 private:
  Result _last{};
};

template <>
struct CollectorDefault<void> {
  using CollectorResult = void;
  void result() {}
};

// A handle to one subscription; ScopedHandleContainer removes it.
class HandleBase {
 public:
  virtual ~HandleBase() = default;
  virtual void RemoveSignalHandler() = 0;
};

// Owns one handle; destroying it removes the subscription (when the signal
// still exists) and then the handle.
class ScopedHandleContainer {
 public:
  explicit ScopedHandleContainer(std::unique_ptr<HandleBase> handle) : _handle(std::move(handle)) {}
  ~ScopedHandleContainer() {
    if (_handle) {
      _handle->RemoveSignalHandler();
    }
  }
  ScopedHandleContainer(const ScopedHandleContainer&) = delete;
  ScopedHandleContainer& operator=(const ScopedHandleContainer&) = delete;

 private:
  std::unique_ptr<HandleBase> _handle;
};

template <typename Signature>
struct SignalLink;

// One subscription in the signal's circular ring (or the ring's head).
template <typename Result, typename... Args>
struct SignalLink<Result(Args...)> {
  using Callback = std::function<Result(Args...)>;

  SignalLink* next = nullptr;
  SignalLink* prev = nullptr;
  Callback function;
  int refCount = 1;

  explicit SignalLink(Callback callback) : function(std::move(callback)) {}

  void addref() { ++refCount; }
  void decref() {
    if (--refCount == 0) {
      delete this;
    }
  }

  // Takes the link out of the ring. An emission may still stand on it (or be
  // inside its callback), so the callback object lives on until the link is
  // freed, and the link keeps its successor alive so the walk can go on even
  // when that successor is removed as well.
  void unlink() {
    _retired = std::move(function);
    function = nullptr;
    if (next != nullptr) {
      next->prev = prev;
      next->addref();
      _holdsNext = true;
    }
    if (prev != nullptr) {
      prev->next = next;
    }
    decref();
  }

 private:
  ~SignalLink() {
    if (_holdsNext) {
      next->decref();
    }
  }

  Callback _retired;
  bool _holdsNext = false;
};

template <typename Signature, typename Collector = CollectorDefault<typename std::function<Signature>::result_type>>
class ProtoSignal;

template <typename Collector, typename Result, typename... Args>
class ProtoSignal<Result(Args...), Collector> {
 public:
  using CbFunction = std::function<Result(Args...)>;
  using SmartHandle = std::shared_ptr<ScopedHandleContainer>;

  explicit ProtoSignal(const CbFunction& defaultCallback = CbFunction())
      : _token(this, [](ProtoSignal*) {}) {
    if (defaultCallback) {
      EnsureRing();
      _ring->function = defaultCallback;
    }
  }

  ~ProtoSignal() {
    if (_ring != nullptr) {
      while (_ring->next != _ring) {
        _ring->next->unlink();
      }
      _ring->decref();
      _ring->decref();
    }
    _token.reset();
  }

  ProtoSignal(const ProtoSignal&) = delete;
  ProtoSignal& operator=(const ProtoSignal&) = delete;

  // Subscribes; the subscription lasts while a copy of the result lives.
  SmartHandle ConnectScoped(const CbFunction& callback) {
    EnsureRing();
    Link* link = new Link(callback);
    link->prev = _ring->prev;
    link->next = _ring;
    _ring->prev->next = link;
    _ring->prev = link;
    return std::make_shared<ScopedHandleContainer>(std::unique_ptr<HandleBase>(new ProtoHandle(this, link)));
  }

  // Calls every subscription in order; a subscription added meanwhile is
  // reached in the same emission.
  typename Collector::CollectorResult emit(Args... args) {
    Collector collector;
    if (_ring == nullptr) {
      return collector.result();
    }
    Link* link = _ring;
    link->addref();
    do {
      if (link->function) {
        if constexpr (std::is_void<Result>::value) {
          link->function(args...);
        } else {
          collector(link->function(args...));
        }
      }
      Link* current = link;
      link = current->next;
      link->addref();
      current->decref();
    } while (link != _ring);
    link->decref();
    return collector.result();
  }

 private:
  using Link = SignalLink<Result(Args...)>;

  class ProtoHandle : public HandleBase {
   public:
    ProtoHandle(ProtoSignal* signal, Link* link)
        : _signal(signal), _link(link), _tokenPointer(signal->_token.get()), _weakToken(signal->_token) {}

    void RemoveSignalHandler() override {
      {
        const std::shared_ptr<ProtoSignal> alive = _weakToken.lock();
        if (!alive) {
          return;  // the signal is gone, and its links with it
        }
      }
      if (_tokenPointer == nullptr) {
        return;
      }
      Link* head = _signal->_ring;
      for (Link* walk = head->next; walk != head; walk = walk->next) {
        if (walk == _link) {
          walk->unlink();
          return;
        }
      }
    }

   private:
    ProtoSignal* _signal;
    Link* _link;
    ProtoSignal* _tokenPointer;
    std::weak_ptr<ProtoSignal> _weakToken;
  };

  void EnsureRing() {
    if (_ring == nullptr) {
      _ring = new Link(CbFunction());
      _ring->refCount = 2;  // one for the signal, one for the ring
      _ring->next = _ring;
      _ring->prev = _ring;
    }
  }

  Link* _ring = nullptr;
  std::shared_ptr<ProtoSignal> _token;
};

}  // namespace Lib
}  // namespace Signal
