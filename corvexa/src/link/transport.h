#pragma once
// The interface of every link kind. The manager holds transports through it;
// the read loop attaches its callbacks with connect.
//
// Threading: send and the wait on disconnect's future block their caller;
// call them from a worker thread, never from the GUI thread, and never from
// inside a transport callback. is_connected never waits.
#include <QByteArray>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "link/types.h"
#include "util/expected.h"

namespace corvexa {

// (data: never empty; time_ms: wall-clock milliseconds of the hand-over; id: the transport's sequence number)
using OnData = std::function<void(QByteArray data, std::int64_t time_ms, std::uint32_t id)>;
// (connected) — a transport calls it with false once when it finds its link lost on its own.
using OnStatus = std::function<void(bool connected)>;
// (data: never empty) — received bytes as soon as they are read, before a
// transport cuts them into the records of on_data. A protocol that frames
// the stream itself must not wait for a record's quiet-time cut. Called on
// the same thread as on_data, before the records made of the same bytes.
using OnReceived = std::function<void(const QByteArray& data)>;

class Transport {
 public:
  virtual ~Transport() = default;

  // Attaches the callbacks and starts the receive work; returns as soon as the
  // work is started. Does nothing on a transport that is closed or already
  // running. The callbacks may be called from any thread until the transport
  // is disconnected or dropped.
  virtual void connect(OnData on_data, OnStatus on_status, OnReceived on_received = {}) = 0;

  // Writes all of `data`; success or a TransportError (SendFailed for a serial link).
  virtual TransportResult send(QByteArray data) = 0;

  // Starts closing: stops the receive work and closes the link. The future
  // becomes ready when that is done; a caller may stop waiting at any time
  // (the close goes on by itself) and may call disconnect again later.
  virtual std::shared_future<void> disconnect() = 0;

  // Answers at once from state the transport already has; a busy link reads as up.
  virtual bool is_connected() const = 0;

  // Calls `done` once every byte the link has read so far has gone to the
  // data callback, a record still waiting for its line end included; `done`
  // runs after those calls and on their thread, or at once when nothing is
  // running. It is called exactly once, also when the link ends first. A
  // kind that hands over what it reads at once calls it here.
  virtual void after_received(std::function<void()> done) { done(); }
};

using TransportPtr = std::shared_ptr<Transport>;

// How the manager opens a link of one kind. Every kind has one: it reads its
// own member of the configuration, opens the link and hands back the live
// transport, or the error the connect answers with. It runs under the
// manager's write lock, so it may block but must bound its own waits.
using LinkOpener = std::function<Expected<TransportPtr, TransportError>(const TransportConfig& config)>;

}  // namespace corvexa
