/*
 * Runs one gateway query at a time and lets other threads cancel it. An atomic flag admits a query
 * or refuses it at once, while a mutex-guarded slot holds the running query's id and stop object
 * for the cancel calls. The worker fills the slot before the session and empties it afterwards;
 * its permit goes back last, on return.
 */
#include "tools/gateway_query.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace belvarin::tools {
namespace {

// The gate's one permit: taken without waiting, held from admission to answer.
std::atomic<bool>& query_gate() {
  static std::atomic<bool> held{false};
  return held;
}

struct ActiveQuery {
  std::string requestId;
  std::shared_ptr<GatewayQueryStop> stop;
};

struct ActiveSlot {
  std::mutex mutex;
  std::optional<ActiveQuery> query;
  // The application is ending: no query runs any more.
  bool closed = false;
};

ActiveSlot& active_query() {
  static ActiveSlot slot;
  return slot;
}

// Returns the permit on every way out of the query. held_ keeps a refused caller's destructor from
// freeing the permit of the query that is running.
class GatePermit {
 public:
  ~GatePermit() {
    if (held_) query_gate().store(false);
  }
  bool try_take() {
    bool expected = false;
    held_ = query_gate().compare_exchange_strong(expected, true);
    return held_;
  }

 private:
  bool held_ = false;
};

}  // namespace

Expected<GatewaySystemReport> run_gateway_address_query(bool production, const GatewayConsoleCredentials& credentials,
                                                        const std::string& requestId,
                                                        const GatewayQueryOptions& options) {
  if (!production) return Error{gateway_error("disabled")};
  if (auto invalid = validate_gateway_credentials(credentials)) return Error{*invalid};
  GatePermit permit;
  if (!permit.try_take()) return Error{gateway_error("busy")};

  // Shared, because a cancelling thread may still be using it after the worker has returned.
  auto stop = std::make_shared<GatewayQueryStop>(GatewayQueryStop::Clock::now() + options.overallDeadline);
  {
    std::lock_guard lock(active_query().mutex);
    // Checked under the lock that sets it: either the shutdown finds this query in the slot, or
    // the query sees `closed` here.
    if (active_query().closed) return Error{gateway_error("cancelled")};
    active_query().query = ActiveQuery{requestId, stop};
  }
  auto result = gateway_address_session(credentials, *stop, options.session);
  {
    std::lock_guard lock(active_query().mutex);
    // Needs no id check: the permit is still held, so no other query can have filled the slot.
    active_query().query.reset();
  }
  return result;
}

// Emptying the slot makes a repeated cancel do nothing. The gate stays taken until the session
// returns, so a new query is still refused as busy until then.
void cancel_gateway_address_query(const std::string& requestId) {
  std::shared_ptr<GatewayQueryStop> stop;
  {
    std::lock_guard lock(active_query().mutex);
    auto& slot = active_query().query;
    if (slot && slot->requestId == requestId) {
      stop = std::move(slot->stop);
      slot.reset();
    }
  }
  if (stop) stop->cancel();
}

void cancel_running_gateway_address_query() {
  std::shared_ptr<GatewayQueryStop> stop;
  {
    std::lock_guard lock(active_query().mutex);
    active_query().closed = true;
    auto& slot = active_query().query;
    if (slot) {
      stop = std::move(slot->stop);
      slot.reset();
    }
  }
  // Fired outside the lock, so the mutex is held only for the look and the swap.
  if (stop) stop->cancel();
}

}  // namespace belvarin::tools
