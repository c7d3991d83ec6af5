#include "server/http_wire.h"

#include <algorithm>

namespace quillbox::http {

namespace {

// The characters of a method or a header name ("token" in HTTP's grammar).
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isBlank(text.back())) {
        text.chop(1);
    }
    return text;
}

// The comma-separated elements of every field of that name, trimmed and lower-cased, empty ones
// left out.
QList<QByteArray> elementsOf(const HttpHeaders& headers, QByteArrayView name) {
    QList<QByteArray> elements;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QByteArray& element : value.split(',')) {
            if (const QByteArrayView kept = trimmed(element); !kept.isEmpty()) {
                elements.append(kept.toByteArray().toLower());
            }
        }
    }
    return elements;
}

bool hasField(const HttpHeaders& headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(), [name](const auto& field) {
        return field.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// A whole number of decimal digits that fits a qint64, or absent.
std::optional<qint64> decimalOf(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// A chunk size: hexadecimal digits that fit a qint64, or absent.
std::optional<qint64> hexadecimalOf(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 15) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

int defaultPort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ? 443 : (scheme == QLatin1String("http") ? 80 : -1);
}

QByteArray requestHead(QByteArrayView method, const QUrl& url, const HttpHeaders& headers,
                       std::optional<qint64> bodyLength, bool absoluteForm) {
    const int schemePort = defaultPort(url);
    if (schemePort < 0 || url.host().isEmpty()) {
        throw UnfitRequest(QStringLiteral("Not an http or https address: %1").arg(url.toDisplayString()));
    }
    if (!isToken(method)) {
        throw UnfitRequest(QStringLiteral("Not a request method: %1").arg(QString::fromLatin1(method)));
    }
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) {
        target.prepend('/');
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    if (const int port = url.port(schemePort); port != schemePort) {
        host += ':' + QByteArray::number(port);
    }
    if (absoluteForm) {
        target.prepend(url.scheme().toLower().toLatin1() + "://" + host);
    }
    if (target.contains(' ') || target.contains('\r') || target.contains('\n') || host.contains('\r') ||
        host.contains('\n')) {
        throw UnfitRequest(QStringLiteral("Not a request address: %1").arg(url.toDisplayString()));
    }

    QByteArray head;
    head.reserve(256);
    head.append(method).append(' ').append(target).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n");
    for (const auto& [name, value] : headers) {
        for (const char* own : {"host", "content-length", "transfer-encoding", "connection"}) {
            if (name.compare(own, Qt::CaseInsensitive) == 0) {
                throw UnfitRequest(
                    QStringLiteral("The header %1 is the client's own").arg(QString::fromLatin1(name)));
            }
        }
        if (!isToken(name) || value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            throw UnfitRequest(
                QStringLiteral("Not a header that can be sent: %1").arg(QString::fromLatin1(name)));
        }
        head.append(name).append(": ").append(value).append("\r\n");
    }
    const bool bodyExpected =
        method != "GET" && method != "HEAD" && method != "DELETE" && method != "OPTIONS";
    if (bodyLength || bodyExpected) {
        head.append("Content-Length: ").append(QByteArray::number(bodyLength.value_or(0))).append("\r\n");
    }
    head.append("\r\n");
    return head;
}

std::optional<QPair<QByteArrayView, qsizetype>> AnswerReader::_line(QByteArrayView bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0) {
        return std::nullopt;
    }
    QByteArrayView line = bytes.first(end);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return QPair<QByteArrayView, qsizetype>(line, end + 1);
}

qsizetype AnswerReader::feed(QByteArrayView bytes, const std::function<void(QByteArrayView)>& body) {
    qsizetype used = 0;
    while (used < bytes.size() && state_ != State::done) {
        const QByteArrayView rest = bytes.sliced(used);
        switch (state_) {
        case State::head:
            used += _feedHead(rest);
            break;
        case State::sized:
        case State::chunkData: {
            const auto piece = static_cast<qsizetype>(std::min<qint64>(left_, rest.size()));
            body(rest.first(piece));
            left_ -= piece;
            used += piece;
            if (left_ == 0) {
                state_ = state_ == State::sized ? State::done : State::chunkEnd;
            }
            break;
        }
        case State::toClose:
            body(rest);
            used += rest.size();
            break;
        case State::chunkLine:
        case State::chunkEnd:
        case State::trailer: {
            const qsizetype limit = state_ == State::trailer ? maxTrailerBytes - left_ : maxChunkLineBytes;
            const auto line = _line(rest);
            const qsizetype length = line ? line->second : rest.size();
            if (pending_.size() + length > limit) {
                throw MalformedAnswer(state_ == State::trailer
                                          ? QStringLiteral("its trailer is too long")
                                          : QStringLiteral("a chunk's size line is too long"));
            }
            used += length;
            if (!line) {
                pending_.append(rest);
                break;
            }
            // The line's one CR is taken off after joining, so that a split before it reads alike.
            QByteArray whole = pending_ + rest.first(length - 1).toByteArray();
            if (whole.endsWith('\r')) {
                whole.chop(1);
            }
            const qsizetype lineBytes = pending_.size() + length;
            pending_.clear();
            if (state_ == State::chunkEnd) {
                if (!whole.isEmpty()) {
                    throw MalformedAnswer(QStringLiteral("a chunk is longer than its size"));
                }
                state_ = State::chunkLine;
            } else if (state_ == State::trailer) {
                left_ += lineBytes;
                if (whole.isEmpty()) {
                    state_ = State::done;
                }
            } else {
                const qsizetype extensions = whole.indexOf(';');
                const auto size = hexadecimalOf(
                    trimmed(QByteArrayView(whole).first(extensions < 0 ? whole.size() : extensions)));
                if (!size) {
                    throw MalformedAnswer(QStringLiteral("a chunk's size is not a hexadecimal number"));
                }
                left_ = *size;
                state_ = *size == 0 ? State::trailer : State::chunkData;
            }
            break;
        }
        case State::done:
            break;
        }
    }
    return used;
}

qsizetype AnswerReader::_feedHead(QByteArrayView bytes) {
    started_ = true;
    const qsizetype before = pending_.size();
    const qsizetype taken = std::min(bytes.size(), maxHeadBytes + 1 - before);
    pending_.append(bytes.first(taken));
    // The head ends with an empty line: LF, then LF or CRLF.
    for (qsizetype i = pending_.indexOf('\n', std::max<qsizetype>(0, before - 2)); i >= 0;
         i = pending_.indexOf('\n', i + 1)) {
        qsizetype end = -1;
        if (i + 1 < pending_.size() && pending_[i + 1] == '\n') {
            end = i + 2;
        } else if (i + 2 < pending_.size() && pending_[i + 1] == '\r' && pending_[i + 2] == '\n') {
            end = i + 3;
        }
        if (end > maxHeadBytes) {
            break; // refused below
        }
        if (end > 0) {
            const QByteArray head = pending_.first(end);
            pending_.clear();
            _takeHead(head);
            return end - before;
        }
    }
    if (pending_.size() > maxHeadBytes) {
        throw MalformedAnswer(QStringLiteral("its head is longer than %1 KiB").arg(maxHeadBytes / 1024));
    }
    return taken;
}

void AnswerReader::_takeHead(QByteArrayView head) {
    QList<QByteArrayView> lines;
    for (auto line = _line(head); line; line = _line(head)) {
        lines.append(line->first);
        head = head.sliced(line->second);
    }
    lines.removeLast(); // the empty line that ends the head

    const QByteArrayView statusLine = lines.isEmpty() ? QByteArrayView() : lines.front();
    const bool http10 = statusLine.startsWith("HTTP/1.0 ");
    if ((!http10 && !statusLine.startsWith("HTTP/1.1 ")) || statusLine.size() < 12 ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
        throw MalformedAnswer(QStringLiteral("its status line is not HTTP/1.1's"));
    }
    const std::optional<qint64> status = decimalOf(statusLine.sliced(9, 3));
    if (!status || *status < 100 || *status > 599) {
        throw MalformedAnswer(QStringLiteral("its status is not a number from 100 to 599"));
    }

    HttpHeaders headers;
    for (const QByteArrayView line : QList<QByteArrayView>(lines.begin() + 1, lines.end())) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon))) {
            throw MalformedAnswer(QStringLiteral("a header line has no name"));
        }
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        if (value.contains('\r') || value.contains('\0')) {
            throw MalformedAnswer(QStringLiteral("a header value holds a control character"));
        }
        if (headers.size() == maxHeaderFields) {
            throw MalformedAnswer(QStringLiteral("its head has more than %1 fields").arg(maxHeaderFields));
        }
        headers.append({line.first(colon).toByteArray(), value.toByteArray()});
    }

    if (*status < 200) {
        if (*status == 101) {
            throw MalformedAnswer(QStringLiteral("it switches protocols, which was not asked for"));
        }
        if (++interim_ > maxInterimAnswers) {
            throw MalformedAnswer(QStringLiteral("more than %1 interim answers").arg(maxInterimAnswers));
        }
        return;
    }
    status_ = static_cast<int>(*status);
    http10_ = http10;
    headers_ = std::move(headers);
    _startBody();
}

void AnswerReader::_startBody() {
    const QList<QByteArray> connection = elementsOf(headers_, "connection");
    reusable_ = http10_ ? connection.contains("keep-alive") : !connection.contains("close");

    if (bodiless_ || status_ == 204 || status_ == 304) {
        length_ = 0;
        state_ = State::done;
        return;
    }
    if (hasField(headers_, "transfer-encoding")) {
        // A body with both framings was made to confuse someone: it is read by its coding, and the
        // connection is not trusted with another exchange.
        if (hasField(headers_, "content-length")) {
            reusable_ = false;
        }
        const QList<QByteArray> codings = elementsOf(headers_, "transfer-encoding");
        if (!codings.isEmpty() && codings.back() == "chunked") {
            state_ = State::chunkLine;
        } else {
            reusable_ = false;
            state_ = State::toClose;
        }
        return;
    }
    if (hasField(headers_, "content-length")) {
        const QList<QByteArray> lengths = elementsOf(headers_, "content-length");
        std::optional<qint64> length;
        for (const QByteArray& text : lengths) {
            const std::optional<qint64> value = decimalOf(text);
            if (!value || (length && *length != *value)) {
                throw MalformedAnswer(QStringLiteral("its Content-Length is not one whole number"));
            }
            length = value;
        }
        if (!length) {
            throw MalformedAnswer(QStringLiteral("its Content-Length is not one whole number"));
        }
        length_ = *length;
        left_ = *length;
        state_ = *length == 0 ? State::done : State::sized;
        return;
    }
    reusable_ = false;
    state_ = State::toClose;
}

void AnswerReader::finish() {
    if (state_ == State::toClose) {
        state_ = State::done;
    }
    if (state_ != State::done) {
        throw MalformedAnswer(QStringLiteral("the connection ended before the answer was whole"));
    }
}

} // namespace quillbox::http
