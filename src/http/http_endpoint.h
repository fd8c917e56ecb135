#pragma once
// A small HTTP/1.1 server on 127.0.0.1 whose answers may come later: the
// layer under the automation (WebDriver) endpoint, and the one the
// browser-access service builds on.
//
// Qt 6.4's QtHttpServer expects the answer from inside the request handler: its
// responder refers to the request object, which is reused for the next request
// and deleted with the connection. Our answers come later (from page scripts
// in a web view, or from a page answering a browser's request), so the
// endpoint keeps its own connections and lets an answer arrive whenever it is
// ready, or be dropped when the client has gone.
//
// Threading: everything runs on the thread that owns the endpoint (the event
// loop); an HttpReply is sent from that thread too. Requests on one connection
// are handed over one at a time, so answers leave in request order. Depends on
// Qt Core and Network only.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

namespace belvarin::http {

struct HttpRequest {
  QByteArray method;
  QByteArray path;                        // the request target's path as sent: still percent-encoded, no query
  QStringList segments;                   // percent-decoded path segments; no query, no empty segments
  QHash<QByteArray, QByteArray> headers;  // names in lower case; the first of repeated headers counts
  QByteArray body;
};

// Extra header lines of an answer, in order. A Cache-Control among them
// replaces the layer's default.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// An answer the layer sends itself, before any handler runs.
struct EarlyAnswer {
  int status = 400;
  QByteArray body;
  QByteArray contentType;  // empty: no Content-Type header
};

class HttpConnection;

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// Answers one request. Only the first answer counts; an answer for a client
// that has gone is dropped.
class HttpReply {
 public:
  explicit HttpReply(HttpConnection* connection);
  void send(int status, const QByteArray& body, const QByteArray& contentType = kJsonContentType,
            const HeaderList& headers = {});
  bool sent() const { return sent_; }

 private:
  QPointer<HttpConnection> connection_;
  bool sent_ = false;
};

class HttpEndpoint : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const HttpRequest&, std::shared_ptr<HttpReply>)>;
  // The JSON body of a refusal the layer answers itself (a malformed or
  // oversized request), in the owner's error format; `message` is plain ASCII.
  using RefusalBody = std::function<QByteArray(int status, const QByteArray& message)>;

  struct Limits {
    qsizetype maxBodyBytes = 64 * 1024 * 1024;
    // Open connections at once; one more is answered 503 and closed. Each
    // waits a few seconds at most for a request it has begun.
    int maxConnections = 64;
    // Looks at each request once its head has arrived, before a byte of its
    // body is read or waited for, with the length its head declares. An
    // answer given here is sent at once and the connection closed: so a
    // request that may not run costs no more than its head, and holds its
    // connection no longer. A body over maxBodyBytes that this lets pass is
    // refused with the refusal body and 413.
    std::function<std::optional<EarlyAnswer>(const HttpRequest& head, qsizetype declaredLength)> head;
  };

  HttpEndpoint(Handler handler, RefusalBody refusal, QObject* parent = nullptr);
  HttpEndpoint(Handler handler, RefusalBody refusal, Limits limits, QObject* parent = nullptr);
  ~HttpEndpoint() override;

  // Stops listening and ends every connection after what was already
  // answered has been handed to the system.
  void close();

  // Loopback (IPv4) only. False when the port cannot be bound.
  bool listen(quint16 port);
  // The bound port (the one chosen by the system when 0 was asked for).
  quint16 port() const;
  // The system's text for the last failure to listen.
  QString errorString() const;

 private:
  QTcpServer* server_;
  Handler handler_;
  RefusalBody refusal_;
  Limits limits_;
  std::vector<HttpConnection*> connections_;  // being served; a dropped one leaves at once
};

}  // namespace belvarin::http
