#include "http/http_endpoint.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>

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

bool digitByte(char c) { return c >= '0' && c <= '9'; }

// The characters of a header name (a token).
bool tokenByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digitByte(c)) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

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

  // May be closed to make room: kept alive after an answer with nothing of a
  // next request come, or answered from its head and taking in the rest.
  bool evictable() const {
    return draining_ || (idle_ && !busy_ && !closeAfter_ && buffer_.isEmpty() && socket_->bytesAvailable() == 0);
  }
  void drop() {
    closeAfter_ = true;
    deadline_.stop();
    socket_->abort();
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
    if (draining_) return drain();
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
      QList<QByteArray> lengths;  // every Content-Length value, in order
      for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // A name is a token right up to its colon: whitespace before the
        // colon, or a line that begins with whitespace (a folded line), could
        // let two readers of the same head see different fields.
        if (colon <= 0 || !std::all_of(line.begin(), line.begin() + colon, tokenByte))
          return refuse(400, "malformed header line");
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") lengths += value.split(',');
        if (!request.headers.contains(name)) request.headers.insert(name, value);
      }
      if (request.headers.contains("transfer-encoding")) {
        return refuse(411, "request bodies must carry a Content-Length");
      }
      qsizetype length = 0;
      if (!lengths.isEmpty()) {
        // Repeated lengths must all agree: serving one of two different
        // lengths is how a request is smuggled past another reader.
        const QByteArray first = lengths.first().trimmed();
        bool ok = !first.isEmpty() && first.size() <= 18 && std::all_of(first.begin(), first.end(), digitByte);
        for (const QByteArray& other : lengths) ok = ok && other.trimmed() == first;
        if (!ok) return refuse(400, "malformed Content-Length");
        length = first.toLongLong();
      }
      withTarget(request, requestLine[1]);
      if (limits_.head && !bodyPending_) {
        if (const auto early = limits_.head(request, length)) {
          return answerAndDrain(early->status, early->body, early->contentType, headerEnd + 4 + length);
        }
      }
      if (length > limits_.maxBodyBytes) {
        return answerAndDrain(413, refusal_(413, "the request body is too large"), kJsonContentType,
                              headerEnd + 4 + length);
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

  // Answers a request from its head and closes once the body it declared
  // (`requestBytes` from the start of its head) has come and been thrown
  // away, or the close bound has passed. Closing with bytes unread would
  // reset the connection, and the client could lose the answer with it.
  void answerAndDrain(int status, const QByteArray& body, const QByteArray& contentType, qsizetype requestBytes) {
    busy_ = true;
    closeAfter_ = true;
    if (socket_->state() != QAbstractSocket::ConnectedState) return;
    socket_->write(response(status, body, contentType, {}, true));
    draining_ = true;
    drainLeft_ = requestBytes;
    deadline_.start(kCloseBoundMs);
    drain();
  }

  void drain() {
    drainLeft_ -= buffer_.size();
    buffer_.clear();
    while (drainLeft_ > 0 && socket_->bytesAvailable() > 0) drainLeft_ -= socket_->read(kReadChunkBytes).size();
    if (drainLeft_ <= 0) {
      deadline_.stop();
      draining_ = false;
      closeSoon(socket_);
    }
  }

  void refuse(int status, const QByteArray& message) {
    busy_ = true;
    closeAfter_ = true;
    buffer_.clear();
    answer(status, refusal_(status, message), kJsonContentType);
  }

  void expire() {
    if (draining_) return socket_->abort();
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
  bool draining_ = false;     // answered from its head; the rest of the request is read and dropped
  qsizetype drainLeft_ = 0;   // bytes of that request still to come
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
      if (static_cast<int>(connections_.size()) >= limits_.maxConnections) {
        // A connection kept alive with nothing asked, or one already answered,
        // makes room: it may be closed at any time, and otherwise clients
        // that ask once and stay, or whose requests are refused from their
        // heads, could keep everyone else out.
        const auto idle = std::find_if(connections_.begin(), connections_.end(),
                                       [](const HttpConnection* c) { return c->evictable(); });
        if (idle != connections_.end()) {
          HttpConnection* dropped = *idle;
          connections_.erase(idle);
          dropped->drop();
        }
      }
      if (static_cast<int>(connections_.size()) >= limits_.maxConnections) {
        // Past the cap the client hears why, and nothing of its request is read.
        socket->setParent(this);
        socket->write(response(503, refusal_(503, "too many open connections"), kJsonContentType, {}, true));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        closeSoon(socket);
        continue;
      }
      auto* connection = new HttpConnection(socket, handler_, refusal_, limits_, this);
      connections_.push_back(connection);
      connect(connection, &QObject::destroyed, this, [this, connection]() {
        connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
      });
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
