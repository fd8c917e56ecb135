#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the automation endpoint.
//
// Qt 6.4's QtHttpServer expects the answer from inside the request handler: its
// responder refers to the request object, which is reused for the next request
// and deleted with the connection. Our answers come later, from page scripts
// in a web view, so the endpoint keeps its own connections and lets an answer
// arrive whenever it is ready, or be dropped when the client has gone.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QTcpServer;

namespace belvarin::shell::webdriver {

struct HttpRequest {
  QByteArray method;
  QStringList segments;                   // percent-decoded path segments; no query, no empty segments
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

class HttpConnection;

// Answers one request. Only the first answer counts; an answer for a client
// that has gone is dropped.
class HttpReply {
 public:
  explicit HttpReply(HttpConnection* connection);
  void send(int status, const QByteArray& jsonBody);
  bool sent() const { return sent_; }

 private:
  QPointer<HttpConnection> connection_;
  bool sent_ = false;
};

class HttpEndpoint : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const HttpRequest&, std::shared_ptr<HttpReply>)>;

  explicit HttpEndpoint(Handler handler, QObject* parent = nullptr);
  ~HttpEndpoint() override;

  // Loopback (IPv4) only. False when the port cannot be bound.
  bool listen(quint16 port);
  // The bound port (the one chosen by the system when 0 was asked for).
  quint16 port() const;

 private:
  QTcpServer* server_;
  Handler handler_;
};

}  // namespace belvarin::shell::webdriver
