#pragma once
// The gateway address query as the front-end calls it: refused outside
// production mode, credentials checked, one query at a time in the whole
// process (a second one is refused at once, never queued), an overall
// deadline, and a cancel by the caller's request id.
//
// Threading: `run_gateway_address_query` blocks its worker for the whole
// query; `cancel_gateway_address_query` never waits (a look and a swap under
// a mutex) and may be called from the event-loop thread.
#include <chrono>
#include <string>

#include "core/result.h"
#include "tools/gateway_session.h"

namespace belvarin::tools {

struct GatewayQueryOptions {
  std::chrono::milliseconds overallDeadline{35000};
  GatewaySessionTimings session;
};

Expected<GatewaySystemReport> run_gateway_address_query(bool production, const GatewayConsoleCredentials& credentials,
                                                        const std::string& requestId,
                                                        const GatewayQueryOptions& options = {});

// Fires the running query's cancel signal when its request id equals
// `requestId` byte for byte; anything else changes nothing.
void cancel_gateway_address_query(const std::string& requestId);

// Fires the running query's cancel signal whatever its request id, and
// cancels every query that starts after it (the application is ending: a
// query admitted just before would otherwise hold the shutdown for its whole
// deadline); never waits.
void cancel_running_gateway_address_query();

}  // namespace belvarin::tools
