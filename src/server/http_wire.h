#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QUrl>
#include <functional>
#include <optional>

namespace quillbox {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

namespace http {

// The answer broke HTTP/1.1's rules, or the bounds set below, or ended before it was whole.
class MalformedAnswer : public Error {
public:
    explicit MalformedAnswer(const QString& what)
        : Error(QStringLiteral("The server's answer is not valid HTTP: %1").arg(what)) {}
};

// A request that cannot be written: a header that would break the head apart, a URL without a host.
class UnfitRequest : public Error {
public:
    using Error::Error;
};

// What an answer's head may hold; longer or more fails with MalformedAnswer while it is read.
constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr int maxHeaderFields = 200;
// Interim answers (1xx) skipped before the final one.
constexpr int maxInterimAnswers = 16;
// A chunk's size line (extensions included) and the trailer section of a chunked body.
constexpr qsizetype maxChunkLineBytes = 1024;
constexpr qsizetype maxTrailerBytes = 16 * 1024;

// The port a URL's scheme stands for: 443 for https, 80 for http, -1 for any other scheme.
int defaultPort(const QUrl& url);

// The head of an HTTP/1.1 request for the URL: the request line with the path and query, Host
// (its port only when it is not the scheme's), the given headers, then Content-Length for a body
// (or 0 for a method that is expected to carry one). The headers must not name Host,
// Content-Length, Transfer-Encoding or Connection, and no name or value may hold a line break or a
// NUL; UnfitRequest otherwise.
// With `absoluteForm` the request line names the whole URL (scheme and authority too), as a request
// to an HTTP proxy does.
QByteArray requestHead(QByteArrayView method, const QUrl& url, const HttpHeaders& headers,
                       std::optional<qint64> bodyLength, bool absoluteForm = false);

// Reads one answer from a connection's bytes as they arrive: interim answers are skipped, the head
// is taken apart, and the body is handed on as it comes, unframed (Content-Length, chunked, or up to
// the connection's end). Every bound above is held while reading, so a hostile server can make it
// hold no more than the head's limit.
class AnswerReader {
public:
    // `bodiless`: the request was HEAD, so the answer has no body whatever its head says.
    explicit AnswerReader(bool bodiless = false) : bodiless_(bodiless) {}

    // Takes bytes that arrived and returns how many belong to this answer; bytes past its end are
    // left to the caller (a server may not send them before it is asked again). Body bytes go to
    // `body` as they are read, never more than arrived; a failure `body` raises leaves the reader
    // where it was. Throws MalformedAnswer when the answer breaks the rules.
    qsizetype feed(QByteArrayView bytes, const std::function<void(QByteArrayView)>& body);
    // The connection ended: completes an answer whose body runs to the end, and throws
    // MalformedAnswer for any other that is not whole.
    void finish();

    bool headDone() const noexcept { return state_ > State::head; }
    bool done() const noexcept { return state_ == State::done; }
    // Whether any byte of an answer came at all, interim answers included.
    bool started() const noexcept { return started_; }

    // Known once headDone().
    int status() const noexcept { return status_; }
    const HttpHeaders& headers() const noexcept { return headers_; }
    // The body's length when the head announced one (0 for an answer without a body).
    std::optional<qint64> bodyLength() const noexcept { return length_; }
    // Whether the connection may carry another exchange once this answer is done.
    bool reusable() const noexcept { return reusable_; }

private:
    enum class State { head, sized, chunkLine, chunkData, chunkEnd, trailer, toClose, done };

    qsizetype _feedHead(QByteArrayView bytes);
    void _takeHead(QByteArrayView head);
    void _startBody();
    // A complete line at the start of `bytes` (without its CRLF or LF) and its length with the
    // ending; absent when the line is not complete yet.
    static std::optional<QPair<QByteArrayView, qsizetype>> _line(QByteArrayView bytes);

    bool bodiless_;
    State state_ = State::head;
    bool started_ = false;
    int interim_ = 0;
    QByteArray pending_; // the part of a head, a chunk line or the trailer still incomplete
    int status_ = 0;
    bool http10_ = false;
    HttpHeaders headers_;
    std::optional<qint64> length_;
    bool reusable_ = false;
    qint64 left_ = 0; // of the sized body or of the current chunk
};

} // namespace http
} // namespace quillbox
