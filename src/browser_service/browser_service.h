#pragma once
// Shared state of the local browser-access service: a mutex around the slot
// of the running service. Registered stopped at start.
#include <memory>
#include <mutex>

namespace belvarin {

class BrowserService {
 public:
  struct Running;  // the live service; defined with the service itself

  bool running() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(slot_);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Running> slot_;
};

}  // namespace belvarin
