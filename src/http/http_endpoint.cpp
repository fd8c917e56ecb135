#include "http/http_endpoint.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace belvarin::http {
namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kReadChunkBytes = 256 * 1024;
// A client that goes quiet mid-request (or never sends one) holds a socket and
// its buffer: bounds on each wait free them. Answers being prepared are not
// bounded here; their handlers time out on their own.
constexpr int kHeadBoundMs = 5'000;   // from the connection or the first byte of a request to its blank line
constexpr int kBodyBoundMs = 30'000;  // from the blank line to the last byte of the body
constexpr int kIdleBoundMs = 60'000;  // a kept-alive connection waiting for its next request
constexpr int kCloseBoundMs = 2'000;  // a client that does not take its last answer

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
    case 408:
      return "Request Timeout";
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

// A whole answer: status line, headers and body.
QByteArray response(int status, const QByteArray& body, const QByteArray& contentType, const HeaderList& headers,
                    bool close) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  if (!contentType.isEmpty()) head += "Content-Type: " + contentType + "\r\n";
  bool cacheControl = false;
  for (const auto& [name, value] : headers) {
    cacheControl = cacheControl || name.compare("cache-control", Qt::CaseInsensitive) == 0;
    head += name + ": " + value + "\r\n";
  }
  if (!cacheControl) head += "Cache-Control: no-cache\r\n";
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  return head + body;
}

// Closes after what was written has left, or drops the socket when the client
// does not take it.
void closeSoon(QTcpSocket* socket) {
  socket->disconnectFromHost();
  if (socket->state() != QAbstractSocket::UnconnectedState) QTimer::singleShot(kCloseBoundMs, socket, &QTcpSocket::abort);
}

// Tokens of a request method are letters; a TLS handshake or other binary
// protocol gives itself away with its first byte.
bool methodByte(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

class HttpConnection : public QObject {
 public:
  HttpConnection(QTcpSocket* socket, const HttpEndpoint::Handler& handler, const HttpEndpoint::RefusalBody& refusal,
                 const HttpEndpoint::Limits& limits, QObject* parent)
      : QObject(parent), socket_(socket), handler_(handler), refusal_(refusal), limits_(limits) {
    socket_->setParent(this);
    // Bytes are taken from the socket only while a request is being read: a
    // client that sends on while its answer is prepared, or after a refusal,
    // waits on the system's buffers instead of growing ours.
    socket_->setReadBufferSize(kReadChunkBytes);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this]() { expire(); });
    connect(socket_, &QTcpSocket::readyRead, this, [this]() { pull(); });
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    deadline_.start(kHeadBoundMs);
  }

  void answer(int status, const QByteArray& body, const QByteArray& contentType, const HeaderList& headers = {}) {
    if (socket_->state() != QAbstractSocket::ConnectedState) return;
    socket_->write(response(status, body, contentType, headers, closeAfter_));
    busy_ = false;
    if (closeAfter_) {
      deadline_.stop();
      closeSoon(socket_);
      return;
    }
    idle_ = buffer_.isEmpty();
    deadline_.start(idle_ ? kIdleBoundMs : kHeadBoundMs);
    // A client may already have sent its next request.
    QMetaObject::invokeMethod(
        this, [this]() { pull(); }, Qt::QueuedConnection);
  }

 private:
  void pull() {
    if (busy_ || closeAfter_) return;
    if (socket_->bytesAvailable() > 0) {
      if (idle_) {
        // The next request has begun: its head is bounded from here.
        idle_ = false;
        deadline_.start(kHeadBoundMs);
      }
      // All of a request up to its size limit may wait in the buffer; the
      // socket's own buffer holds one chunk more.
      buffer_ += socket_->readAll();
    }
    if (!buffer_.isEmpty()) process();
  }

  // Parses complete requests one at a time; the next waits until the current one is answered,
  // so answers leave in request order.
  void process() {
    while (!busy_ && !closeAfter_) {
      // Blank lines before a request line are allowed and skipped.
      while (buffer_.startsWith("\r\n")) {
        buffer_.remove(0, 2);
        scanned_ = 0;
      }
      if (!buffer_.isEmpty() && !methodByte(buffer_[0]) && buffer_ != "\r") return refuse(400, "malformed request line");
      const qsizetype headerEnd = buffer_.indexOf("\r\n\r\n");
      // Every line of the head must end in CR LF: a client that ends them in
      // LF alone would otherwise wait for a blank line that never comes.
      const qsizetype headEnd = headerEnd < 0 ? buffer_.size() : headerEnd + 2;
      for (; scanned_ < headEnd; ++scanned_) {
        if (buffer_[scanned_] == '\n' && (scanned_ == 0 || buffer_[scanned_ - 1] != '\r'))
          return refuse(400, "request head lines must end in CR LF");
      }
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
        if (!bodyPending_) {
          bodyPending_ = true;
          deadline_.start(kBodyBoundMs);
        }
        // curl, for one, holds a larger body back until it is asked for it.
        if (!continued_ && request.headers.value("expect").toLower() == "100-continue") {
          continued_ = true;
          socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return;
      }
      request.body = buffer_.mid(headerEnd + 4, length);
      buffer_.remove(0, total);
      scanned_ = 0;
      continued_ = false;
      bodyPending_ = false;
      deadline_.stop();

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

  void expire() {
    if (busy_) return;  // an answer is being prepared: its handler bounds it
    if (buffer_.isEmpty() && !bodyPending_) {
      // Nothing of a request has arrived: there is no one to answer.
      closeAfter_ = true;
      closeSoon(socket_);
      return;
    }
    refuse(408, "the request did not arrive in time");
  }

  QTcpSocket* socket_;
  const HttpEndpoint::Handler& handler_;
  const HttpEndpoint::RefusalBody& refusal_;
  const HttpEndpoint::Limits& limits_;
  QByteArray buffer_;
  qsizetype scanned_ = 0;  // how much of the head in buffer_ has been checked for line ends
  QTimer deadline_;
  bool busy_ = false;
  bool closeAfter_ = false;
  bool continued_ = false;    // the current request has been told to send its body
  bool bodyPending_ = false;  // the current request's head is complete, its body is on its way
  bool idle_ = false;         // kept alive after an answer, no byte of the next request yet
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
      if (open_ >= limits_.maxConnections) {
        // Past the cap the client hears why, and nothing of its request is read.
        socket->setParent(this);
        socket->write(response(503, refusal_(503, "too many open connections"), kJsonContentType, {}, true));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        closeSoon(socket);
        continue;
      }
      ++open_;
      auto* connection = new HttpConnection(socket, handler_, refusal_, limits_, this);
      connect(connection, &QObject::destroyed, this, [this]() { --open_; });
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
