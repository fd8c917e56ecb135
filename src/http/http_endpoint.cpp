#include "http/http_endpoint.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace belvarin::http {
namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

}  // namespace

class HttpConnection : public QObject {
 public:
  HttpConnection(QTcpSocket* socket, const HttpEndpoint::Handler& handler, const HttpEndpoint::RefusalBody& refusal,
                 const HttpEndpoint::Limits& limits, QObject* parent)
      : QObject(parent), socket_(socket), handler_(handler), refusal_(refusal), limits_(limits) {
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, [this]() {
      buffer_ += socket_->readAll();
      process();
    });
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
  }

  void answer(int status, const QByteArray& body, const QByteArray& contentType, const HeaderList& headers = {}) {
    if (socket_->state() != QAbstractSocket::ConnectedState) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty()) head += "Content-Type: " + contentType + "\r\n";
    bool cacheControl = false;
    for (const auto& [name, value] : headers) {
      cacheControl = cacheControl || name.compare("cache-control", Qt::CaseInsensitive) == 0;
      head += name + ": " + value + "\r\n";
    }
    if (!cacheControl) head += "Cache-Control: no-cache\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += closeAfter_ ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    socket_->write(head + body);
    busy_ = false;
    if (closeAfter_) {
      socket_->disconnectFromHost();
      return;
    }
    // A client may already have sent its next request.
    if (!buffer_.isEmpty())
      QMetaObject::invokeMethod(
          this, [this]() { process(); }, Qt::QueuedConnection);
  }

 private:
  // Parses complete requests one at a time; the next waits until the current one is answered,
  // so answers leave in request order.
  void process() {
    while (!busy_ && !closeAfter_) {
      const qsizetype headerEnd = buffer_.indexOf("\r\n\r\n");
      if (headerEnd < 0) {
        if (buffer_.size() > kMaxHeaderBytes) refuse(431, "the request header is too large");
        return;
      }
      if (headerEnd > kMaxHeaderBytes) return refuse(431, "the request header is too large");
      const QList<QByteArray> lines = buffer_.left(headerEnd).split('\n');
      const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
      if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        return refuse(400, "malformed request line");
      }
      HttpRequest request;
      request.method = requestLine[0];
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return refuse(400, "malformed header line");
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (!request.headers.contains(name)) request.headers.insert(name, line.mid(colon + 1).trimmed());
      }
      if (request.headers.contains("transfer-encoding")) {
        return refuse(411, "request bodies must carry a Content-Length");
      }
      qsizetype length = 0;
      if (request.headers.contains("content-length")) {
        bool ok = false;
        length = request.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0) return refuse(400, "malformed Content-Length");
        if (length > limits_.maxBodyBytes) {
          if (!limits_.oversized) return refuse(413, "the request body is too large");
          withTarget(request, requestLine[1]);
          const EarlyAnswer early = limits_.oversized(request);
          busy_ = true;
          closeAfter_ = true;
          buffer_.clear();
          return answer(early.status, early.body, early.contentType);
        }
      }
      const qsizetype total = headerEnd + 4 + length;
      if (buffer_.size() < total) {
        // curl, for one, holds a larger body back until it is asked for it.
        if (!continued_ && request.headers.value("expect").toLower() == "100-continue") {
          continued_ = true;
          socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return;
      }
      request.body = buffer_.mid(headerEnd + 4, length);
      buffer_.remove(0, total);
      continued_ = false;

      const QByteArray connection = request.headers.value("connection").toLower();
      closeAfter_ = requestLine[2] == "HTTP/1.0" ? connection != "keep-alive" : connection == "close";
      withTarget(request, requestLine[1]);
      busy_ = true;
      handler_(request, std::make_shared<HttpReply>(this));
    }
  }

  static void withTarget(HttpRequest& request, QByteArray target) {
    if (const qsizetype q = target.indexOf('?'); q >= 0) target.truncate(q);
    request.path = target;
    for (const QByteArray& part : target.split('/')) {
      if (!part.isEmpty()) request.segments.append(QUrl::fromPercentEncoding(part));
    }
  }

  void refuse(int status, const QByteArray& message) {
    busy_ = true;
    closeAfter_ = true;
    buffer_.clear();
    answer(status, refusal_(status, message), kJsonContentType);
  }

  QTcpSocket* socket_;
  const HttpEndpoint::Handler& handler_;
  const HttpEndpoint::RefusalBody& refusal_;
  const HttpEndpoint::Limits& limits_;
  QByteArray buffer_;
  bool busy_ = false;
  bool closeAfter_ = false;
  bool continued_ = false;  // the current request has been told to send its body
};

HttpReply::HttpReply(HttpConnection* connection) : connection_(connection) {}

void HttpReply::send(int status, const QByteArray& body, const QByteArray& contentType, const HeaderList& headers) {
  if (sent_) return;
  sent_ = true;
  if (connection_) connection_->answer(status, body, contentType, headers);
}

HttpEndpoint::HttpEndpoint(Handler handler, RefusalBody refusal, QObject* parent)
    : HttpEndpoint(std::move(handler), std::move(refusal), Limits{}, parent) {}

HttpEndpoint::HttpEndpoint(Handler handler, RefusalBody refusal, Limits limits, QObject* parent)
    : QObject(parent),
      server_(new QTcpServer(this)),
      handler_(std::move(handler)),
      refusal_(std::move(refusal)),
      limits_(std::move(limits)) {
  connect(server_, &QTcpServer::newConnection, this, [this]() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      new HttpConnection(socket, handler_, refusal_, limits_, this);
    }
  });
}

HttpEndpoint::~HttpEndpoint() = default;

void HttpEndpoint::close() {
  server_->close();
  for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
    // An answer written just before the close still reaches its client.
    socket->flush();
    if (socket->bytesToWrite() > 0) socket->waitForBytesWritten(200);
    socket->abort();
  }
}

bool HttpEndpoint::listen(quint16 port) { return server_->listen(QHostAddress::LocalHost, port); }

quint16 HttpEndpoint::port() const { return server_->serverPort(); }

QString HttpEndpoint::errorString() const { return server_->errorString(); }

}  // namespace belvarin::http
