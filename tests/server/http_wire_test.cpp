// HTTP/1.1 on the wire: the request head the client writes, and the reader of the answer a server
// sends, which must take any split of the bytes alike and hold its bounds against a hostile server.
#include "server/http_wire.h"

#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>

using namespace quillbox;
using namespace quillbox::http;

namespace {

// Bytes with their line ends and NULs visible, for failure messages.
std::string shown(QByteArrayView bytes) {
    std::string text;
    for (const char c : bytes) {
        switch (c) {
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\0':
            text += "\\0";
            break;
        default:
            text += c;
        }
    }
    return text;
}

// What reading an answer gave. After a failure only the failure and the head count: how much of
// the body came out before it depends on how the bytes were split.
struct Outcome {
    bool malformed = false;
    bool done = false;
    int status = 0;
    HttpHeaders headers;
    std::optional<qint64> bodyLength;
    bool reusable = false;
    QByteArray body;
    qsizetype used = 0;

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
    *out << (o.malformed ? "malformed " : "") << (o.done ? "done " : "not done ") << o.status << " {";
    for (const auto& [name, value] : o.headers) {
        *out << shown(name) << ": " << shown(value) << "; ";
    }
    *out << "} length " << (o.bodyLength ? std::to_string(*o.bodyLength) : "none")
         << (o.reusable ? " reusable" : "") << " body \"" << shown(o.body) << "\" used " << o.used;
}

// Reads `wire` as it would arrive in pieces ending at `cuts` (ascending), then the connection's
// end; bytes past the answer are left alone.
Outcome readPieces(QByteArrayView wire, const QList<qsizetype>& cuts, bool bodiless = false) {
    Outcome outcome;
    AnswerReader reader(bodiless);
    const auto keep = [&](QByteArrayView piece) { outcome.body.append(piece); };
    try {
        qsizetype from = 0;
        for (qsizetype i = 0; i <= cuts.size(); ++i) {
            const qsizetype to = i < cuts.size() ? cuts[i] : wire.size();
            const QByteArrayView piece = wire.sliced(from, to - from);
            from = to;
            const qsizetype used = reader.feed(piece, keep);
            EXPECT_LE(used, piece.size());
            outcome.used += used;
            if (used < piece.size()) {
                EXPECT_TRUE(reader.done()) << "bytes were left over before the answer's end";
                break;
            }
        }
        if (!reader.done()) {
            reader.finish();
        }
    } catch (const MalformedAnswer&) {
        outcome.malformed = true;
        outcome.body.clear();
        outcome.used = 0;
    }
    outcome.done = reader.done();
    if (reader.headDone()) {
        outcome.status = reader.status();
        outcome.headers = reader.headers();
        outcome.bodyLength = reader.bodyLength();
        outcome.reusable = reader.reusable();
    }
    return outcome;
}

Outcome readWhole(QByteArrayView wire, bool bodiless = false) {
    return readPieces(wire, {}, bodiless);
}

QList<qsizetype> everyByte(QByteArrayView wire) {
    QList<qsizetype> cuts;
    for (qsizetype at = 1; at < wire.size(); ++at) {
        cuts.append(at);
    }
    return cuts;
}

// Feeds without the connection's end, all at once or byte by byte; true when the answer was refused.
bool refusedWhileFed(QByteArrayView wire, bool byteByByte, bool bodiless = false) {
    AnswerReader reader(bodiless);
    const auto ignore = [](QByteArrayView) {};
    try {
        if (!byteByByte) {
            reader.feed(wire, ignore);
            return false;
        }
        for (qsizetype at = 0; at < wire.size() && !reader.done(); ++at) {
            reader.feed(wire.sliced(at, 1), ignore);
        }
    } catch (const MalformedAnswer&) {
        return true;
    }
    return false;
}

const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

QByteArray sizedHead(qint64 length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

// A header line "X-Pad: ...\r\n" of exactly `length` bytes.
QByteArray padLine(qsizetype length) {
    return "X-Pad: " + QByteArray(length - 9, 'p') + "\r\n";
}

// ---- requestHead

TEST(RequestHead, WritesTargetHostHeadersAndLength) {
    struct Case {
        const char* name;
        QByteArray method;
        const char* url;
        HttpHeaders headers;
        std::optional<qint64> bodyLength;
        QByteArray head;
    };
    const Case cases[] = {
        {"path and query",
         "GET",
         "http://example.com/a/b?x=1&y=two",
         {},
         {},
         "GET /a/b?x=1&y=two HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"no path", "GET", "https://example.com", {}, {}, "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"query without path",
         "GET",
         "https://example.com?q=1",
         {},
         {},
         "GET /?q=1 HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"fragment dropped",
         "GET",
         "https://example.com/p?q#part",
         {},
         {},
         "GET /p?q HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"userinfo never sent",
         "GET",
         "https://user:secret@example.com:8443/p",
         {},
         {},
         "GET /p HTTP/1.1\r\nHost: example.com:8443\r\n\r\n"},
        {"encoded path",
         "GET",
         "http://example.com/a b/%C3%A9",
         {},
         {},
         "GET /a%20b/%C3%A9 HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"other port",
         "GET",
         "http://example.com:8080/",
         {},
         {},
         "GET / HTTP/1.1\r\nHost: example.com:8080\r\n\r\n"},
        {"https port omitted",
         "GET",
         "https://example.com:443/",
         {},
         {},
         "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"http port omitted",
         "GET",
         "HTTP://Example.COM:80/",
         {},
         {},
         "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n"},
        {"the other scheme's port kept",
         "GET",
         "https://example.com:80/",
         {},
         {},
         "GET / HTTP/1.1\r\nHost: example.com:80\r\n\r\n"},
        {"IPv6 with port",
         "GET",
         "http://[::1]:8080/x",
         {},
         {},
         "GET /x HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n"},
        {"IPv6", "GET", "https://[2001:db8::1]/", {}, {}, "GET / HTTP/1.1\r\nHost: [2001:db8::1]\r\n\r\n"},
        {"headers in order after Host",
         "GET",
         "http://h/",
         {{"Accept", "*/*"}, {"X-Token", ""}},
         {},
         "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nX-Token: \r\n\r\n"},
        {"body",
         "POST",
         "http://h/up",
         {{"Content-Type", "application/json"}},
         12,
         "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\nContent-Length: 12\r\n\r\n"},
        {"empty body", "PUT", "http://h/", {}, 0, "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
        {"POST without body",
         "POST",
         "http://h/",
         {},
         {},
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
        {"PUT without body",
         "PUT",
         "http://h/",
         {},
         {},
         "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
        {"DELETE with body",
         "DELETE",
         "http://h/",
         {},
         3,
         "DELETE / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n"},
        {"DELETE without body", "DELETE", "http://h/", {}, {}, "DELETE / HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"HEAD", "HEAD", "http://h/", {}, {}, "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(requestHead(c.method, QUrl(QString::fromLatin1(c.url)), c.headers, c.bodyLength)),
                  shown(c.head))
            << c.name;
    }
}

TEST(RequestHead, RefusesWhatWouldBreakTheHeadOrIsTheClientsOwn) {
    struct Case {
        const char* name;
        QByteArray method;
        const char* url;
        HttpHeaders headers;
    };
    const Case cases[] = {
        {"CR in a value", "GET", "http://h/", {{"X-A", "a\rb"}}},
        {"LF in a value", "GET", "http://h/", {{"X-A", "a\nb"}}},
        {"CRLF smuggling a header", "GET", "http://h/", {{"X-A", "v\r\nInjected: 1"}}},
        {"NUL in a value", "GET", "http://h/", {{"X-A", QByteArray("a\0b", 3)}}},
        {"CR in a name", "GET", "http://h/", {{"X\rA", "v"}}},
        {"LF in a name", "GET", "http://h/", {{"X\nA", "v"}}},
        {"NUL in a name", "GET", "http://h/", {{QByteArray("X\0A", 3), "v"}}},
        {"colon in a name", "GET", "http://h/", {{"X:A", "v"}}},
        {"space in a name", "GET", "http://h/", {{"X A", "v"}}},
        {"empty name", "GET", "http://h/", {{"", "v"}}},
        {"Host", "GET", "http://h/", {{"host", "elsewhere"}}},
        {"Content-Length", "POST", "http://h/", {{"Content-Length", "5"}}},
        {"Transfer-Encoding", "POST", "http://h/", {{"TRANSFER-ENCODING", "chunked"}}},
        {"Connection", "GET", "http://h/", {{"Connection", "close"}}},
        {"ftp", "GET", "ftp://h/file", {}},
        {"file", "GET", "file:///etc/passwd", {}},
        {"no scheme", "GET", "h/path", {}},
        {"no host", "GET", "http:///path", {}},
        {"empty method", "", "http://h/", {}},
        {"space in the method", "GET /x", "http://h/", {}},
        {"line break in the method", "GET\r\n", "http://h/", {}},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(requestHead(c.method, QUrl(QString::fromLatin1(c.url)), c.headers, std::nullopt),
                     UnfitRequest)
            << c.name;
    }
}

// ---- AnswerReader

TEST(AnswerReader, ReadsEachBodyFraming) {
    struct Case {
        const char* name;
        QByteArray wire;
        bool bodiless;
        int status;
        QByteArray body;
        std::optional<qint64> length;
        bool reusable;
    };
    const Case cases[] = {
        {"sized", sizedHead(5) + "hello", false, 200, "hello", 5, true},
        {"sized, empty", sizedHead(0), false, 200, "", 0, true},
        {"sized, the same length repeated",
         "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\ncontent-length: 5\r\n\r\nhello", false, 200, "hello", 5,
         true},
        {"chunked, lower and upper hex",
         chunkedHead + "a\r\n0123456789\r\nA\r\nabcdefghij\r\n0\r\n\r\n",
         false,
         200,
         "0123456789abcdefghij",
         {},
         true},
        {"chunked, extensions and trailer",
         chunkedHead + "5;a=1;b=\"x y\"\r\nhello\r\n0;last\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n",
         false,
         200,
         "hello",
         {},
         true},
        {"chunked, padded sizes",
         chunkedHead + "005 ;x\r\nhello\r\n1 \r\n!\r\n00\r\n\r\n",
         false,
         200,
         "hello!",
         {},
         true},
        {"chunked after another coding",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n2\r\nzz\r\n0\r\n\r\n",
         false,
         200,
         "zz",
         {},
         true},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nzz\r\n0\r\n\r\n",
         false,
         200,
         "zz",
         {},
         false},
        {"a coding other than chunked runs to the end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n\x1f\x8b..",
         false,
         200,
         "\x1f\x8b..",
         {},
         false},
        {"no framing runs to the end",
         "HTTP/1.1 200 OK\r\n\r\nall\r\n\r\nof it",
         false,
         200,
         "all\r\n\r\nof it",
         {},
         false},
        {"HEAD has no body", sizedHead(5), true, 200, "", 0, true},
        {"HEAD of a chunked answer", chunkedHead, true, 200, "", 0, true},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false, 204, "", 0, true},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", false, 304, "",
         0, true},
        {"interim answers skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + sizedHead(2) +
             "ok",
         false, 200, "ok", 2, true},
        {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, 200, "ok", 2, true},
        {"mixed line ends", "HTTP/1.1 200 OK\r\nContent-Length: 2\n\r\nok", false, 200, "ok", 2, true},
        {"no reason phrase", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", false, 404, "", 0, true},
        {"empty reason phrase", "HTTP/1.1 599 \r\nContent-Length: 0\r\n\r\n", false, 599, "", 0, true},
    };
    for (const Case& c : cases) {
        const Outcome read = readWhole(c.wire, c.bodiless);
        EXPECT_FALSE(read.malformed) << c.name;
        EXPECT_TRUE(read.done) << c.name;
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(shown(read.body), shown(c.body)) << c.name;
        EXPECT_EQ(read.bodyLength, c.length) << c.name;
        EXPECT_EQ(read.reusable, c.reusable) << c.name;
        EXPECT_EQ(read.used, c.wire.size()) << c.name;
    }
}

TEST(AnswerReader, KeepsTheConnectionOnlyWhenTheAnswerAllowsIt) {
    struct Case {
        const char* name;
        QByteArray wire;
        bool reusable;
    };
    const Case cases[] = {
        {"HTTP/1.1 by default", sizedHead(0), true},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false},
        {"close among other options",
         "HTTP/1.1 200 OK\r\nconnection: keep-alive, CLOSE\r\nContent-Length: 0\r\n\r\n", false},
        {"close in a second field",
         "HTTP/1.1 200 OK\r\nConnection: upgrade\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false},
        {"other options", "HTTP/1.1 200 OK\r\nConnection: keep-alive, upgrade\r\nContent-Length: 0\r\n\r\n",
         true},
        {"HTTP/1.0 by default", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
         true},
        {"close on an answer without body", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", false},
        {"both framings",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n0\r\n\r\n", false},
        {"body up to the end", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nbody", false},
    };
    for (const Case& c : cases) {
        const Outcome read = readWhole(c.wire);
        EXPECT_TRUE(read.done && !read.malformed) << c.name;
        EXPECT_EQ(read.reusable, c.reusable) << c.name;
    }
}

TEST(AnswerReader, KeepsHeaderNamesAndTrimsValues) {
    const Outcome read =
        readWhole("HTTP/1.1 200 OK\r\nX-Name:value\r\nx-name: \t spaced  value \t \r\nEmpty:\r\n"
                  "Blank: \t \r\nColons: a:b: c\r\nContent-Length: 0\r\n\r\n");
    const HttpHeaders expected = {{"X-Name", "value"}, {"x-name", "spaced  value"}, {"Empty", ""},
                                  {"Blank", ""},       {"Colons", "a:b: c"},        {"Content-Length", "0"}};
    EXPECT_EQ(read.headers, expected);
}

TEST(AnswerReader, RefusesMalformedAnswers) {
    struct Case {
        const char* name;
        QByteArray wire;
    };
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const Case cases[] = {
        {"HTTP/2", "HTTP/2 200 OK\r\n\r\n"},
        {"HTTP/1.2", "HTTP/1.2 200 OK\r\n\r\n"},
        {"lower-case protocol", "http/1.1 200 OK\r\n\r\n"},
        {"not HTTP at all", "ICY 200 OK\r\n\r\n"},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n"},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n"},
        {"status glued to the reason", "HTTP/1.1 200OK\r\n\r\n"},
        {"two spaces before the status", "HTTP/1.1  200 OK\r\n\r\n"},
        {"letters in the status", "HTTP/1.1 2x0 OK\r\n\r\n"},
        {"signed status", "HTTP/1.1 +99 OK\r\n\r\n"},
        {"status below 100", "HTTP/1.1 099 Low\r\n\r\n"},
        {"status above 599", "HTTP/1.1 600 High\r\n\r\n"},
        {"space before the status line", " HTTP/1.1 200 OK\r\n\r\n"},
        {"empty line before the status line", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"empty head", "\r\n\r\n"},
        {"header without name", ok + ": v\r\n\r\n"},
        {"header without colon", ok + "Just text\r\n\r\n"},
        {"space before the colon", ok + "Content-Length : 0\r\n\r\n"},
        {"space in a name", ok + "Content Length: 0\r\n\r\n"},
        {"folded value", ok + "X-A: b\r\n  folded\r\nContent-Length: 0\r\n\r\n"},
        {"folded value with a tab", ok + "X-A: b\r\n\tfolded\r\nContent-Length: 0\r\n\r\n"},
        {"NUL in a value", ok + QByteArray("X-A: a\0b\r\n\r\n", 12)},
        {"CR in a value", ok + "X-A: a\rb\r\n\r\n"},
        {"conflicting lengths in a field", ok + "Content-Length: 5, 6\r\n\r\nhello!"},
        {"conflicting length fields", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
        {"length not a number", ok + "Content-Length: abc\r\n\r\n"},
        {"negative length", ok + "Content-Length: -1\r\n\r\n"},
        {"signed length", ok + "Content-Length: +5\r\n\r\nhello"},
        {"hex length", ok + "Content-Length: 0x10\r\n\r\n"},
        {"empty length", ok + "Content-Length: \r\n\r\n"},
        {"two lengths without comma", ok + "Content-Length: 5 5\r\n\r\nhello"},
        {"length past 64 bits", ok + "Content-Length: 99999999999999999999\r\n\r\n"},
        {"chunk size not hex", chunkedHead + "zz\r\n"},
        {"empty chunk size", chunkedHead + "\r\n"},
        {"only an extension", chunkedHead + ";a=1\r\n"},
        {"negative chunk size", chunkedHead + "-1\r\n"},
        {"0x chunk size", chunkedHead + "0x5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size past 64 bits", chunkedHead + "10000000000000000\r\n"},
        {"stray CR after the chunk size", chunkedHead + "5\r\r\nhello\r\n0\r\n\r\n"},
        {"chunk longer than its size", chunkedHead + "5\r\nhelloX\r\n0\r\n\r\n"},
        {"chunk without its line end", chunkedHead + "5\r\nhello0\r\n\r\n"},
        {"stray CR after a chunk", chunkedHead + "5\r\nhello\r\r\n0\r\n\r\n"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"},
        {"switching protocols after continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 101 Switching\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(refusedWhileFed(c.wire, false)) << c.name << " (whole)";
        EXPECT_TRUE(refusedWhileFed(c.wire, true)) << c.name << " (byte by byte)";
    }
}

TEST(AnswerReader, HoldsItsBoundsExactly) {
    // The trailer section after "0\r\n": full lines of 1024 bytes, then one to reach `total` with
    // the empty line that ends it.
    const auto trailerOf = [](qsizetype total) {
        QByteArray trailer;
        for (; total - 2 - trailer.size() > 1024;) {
            trailer += padLine(1024);
        }
        return chunkedHead + "0\r\n" + trailer + padLine(total - 2 - trailer.size()) + "\r\n";
    };
    const auto chunkLineOf = [](qsizetype length) { // with its CRLF
        return chunkedHead + "5;" + QByteArray(length - 4, 'e') + "\r\nhello\r\n0\r\n\r\n";
    };
    const auto headOf = [](qsizetype length) {
        const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
        return start + padLine(length - start.size() - 2) + "\r\n";
    };
    const auto fieldsOf = [](int count) {
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
        for (int i = 1; i < count; ++i) {
            head += "X-" + QByteArray::number(i) + ": v\r\n";
        }
        return head + "\r\n";
    };
    const auto interimOf = [](int count) {
        return QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(count) + sizedHead(0);
    };
    struct Case {
        const char* name;
        QByteArray atLimit;
        QByteArray overLimit;
    };
    const Case cases[] = {
        {"head bytes", headOf(maxHeadBytes), headOf(maxHeadBytes + 1)},
        {"header fields", fieldsOf(maxHeaderFields), fieldsOf(maxHeaderFields + 1)},
        {"interim answers", interimOf(maxInterimAnswers), interimOf(maxInterimAnswers + 1)},
        {"chunk size line", chunkLineOf(maxChunkLineBytes), chunkLineOf(maxChunkLineBytes + 1)},
        {"trailer", trailerOf(maxTrailerBytes), trailerOf(maxTrailerBytes + 1)},
    };
    for (const Case& c : cases) {
        for (const bool byteByByte : {false, true}) {
            const char* how = byteByByte ? " (byte by byte)" : " (whole)";
            const Outcome read =
                byteByByte ? readPieces(c.atLimit, everyByte(c.atLimit)) : readWhole(c.atLimit);
            EXPECT_TRUE(read.done && !read.malformed) << c.name << how;
            EXPECT_EQ(read.used, c.atLimit.size()) << c.name << how;
            EXPECT_TRUE(refusedWhileFed(c.overLimit, byteByByte)) << c.name << how;
        }
    }
}

TEST(AnswerReader, EndlessBytesFailWithinTheirBound) {
    struct Case {
        const char* name;
        QByteArray start;
        QByteArray repeated;
        qsizetype bound;
    };
    const Case cases[] = {
        {"a head without line end", "", "x", maxHeadBytes},
        {"a head of endless fields", "HTTP/1.1 200 OK\r\n", "X-A: b\r\n", maxHeadBytes},
        {"endless interim answers", "", "HTTP/1.1 100 Continue\r\n\r\n",
         (maxInterimAnswers + 1) * qsizetype(sizeof("HTTP/1.1 100 Continue\r\n\r\n"))},
        {"a chunk size without line end", chunkedHead, "1", maxChunkLineBytes},
        {"an endless trailer line", chunkedHead + "0\r\nX-T: ", "t", maxTrailerBytes},
        {"endless trailer fields", chunkedHead + "0\r\n", "X-T: 1\r\n", maxTrailerBytes},
    };
    const QByteArray filler(1024 * 1024, 'x');
    for (const Case& c : cases) {
        for (const qsizetype step : {qsizetype(1), qsizetype(1000)}) {
            AnswerReader reader;
            const auto ignore = [](QByteArrayView) {};
            ASSERT_EQ(reader.feed(c.start, ignore), c.start.size()) << c.name;
            const QByteArray endless = c.repeated.repeated(filler.size() / c.repeated.size() + 1);
            qsizetype fed = 0;
            bool refused = false;
            try {
                for (; fed < endless.size(); fed += step) {
                    reader.feed(QByteArrayView(endless).sliced(fed, std::min(step, endless.size() - fed)),
                                ignore);
                }
            } catch (const MalformedAnswer&) {
                refused = true;
            }
            EXPECT_TRUE(refused) << c.name << " in pieces of " << step;
            EXPECT_LE(fed, c.bound + step) << c.name << " in pieces of " << step;
        }
    }
}

TEST(AnswerReader, ConnectionEndCompletesOnlyAnAnswerRunningToIt) {
    {
        AnswerReader reader;
        QByteArray body;
        const QByteArray wire = "HTTP/1.1 200 OK\r\n\r\nto the end";
        EXPECT_EQ(reader.feed(wire, [&](QByteArrayView piece) { body.append(piece); }), wire.size());
        EXPECT_TRUE(reader.headDone());
        EXPECT_FALSE(reader.done());
        reader.finish();
        EXPECT_TRUE(reader.done());
        EXPECT_EQ(body, "to the end");
        EXPECT_EQ(reader.bodyLength(), std::nullopt);
    }
    struct Case {
        const char* name;
        QByteArray wire;
    };
    const Case cases[] = {
        {"nothing", ""},
        {"half a status line", "HTTP/1.1 20"},
        {"head without its end", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"},
        {"only an interim answer", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"sized body cut", sizedHead(5) + "hel"},
        {"in a chunk size", chunkedHead + "5"},
        {"in a chunk", chunkedHead + "5\r\nhel"},
        {"before a chunk's line end", chunkedHead + "5\r\nhello\r"},
        {"before the last chunk", chunkedHead + "5\r\nhello\r\n"},
        {"in the trailer", chunkedHead + "5\r\nhello\r\n0\r\nX-T: 1\r\n"},
        {"before the trailer's end", chunkedHead + "0\r\n"},
    };
    for (const Case& c : cases) {
        AnswerReader reader;
        EXPECT_EQ(reader.feed(c.wire, [](QByteArrayView) {}), c.wire.size()) << c.name;
        EXPECT_EQ(reader.started(), !c.wire.isEmpty()) << c.name;
        EXPECT_FALSE(reader.done()) << c.name;
        EXPECT_THROW(reader.finish(), MalformedAnswer) << c.name;
    }
    AnswerReader whole;
    whole.feed(sizedHead(2) + "ok", [](QByteArrayView) {});
    EXPECT_NO_THROW(whole.finish());
}

// The property everything else rests on: where the connection splits the bytes changes nothing.
TEST(AnswerReader, AnySplitReadsLikeTheWhole) {
    struct Case {
        const char* name;
        QByteArray answer;
        bool bodiless;
        Outcome expected; // body, status and bytes used; the rest is compared with the whole
    };
    // Bytes of the next answer, which must be left where they are.
    const QByteArray next = sizedHead(4) + "next";
    const auto expect = [](int status, QByteArray body, qsizetype used) {
        Outcome o;
        o.done = true;
        o.status = status;
        o.body = std::move(body);
        o.used = used;
        return o;
    };
    const QByteArray sized = sizedHead(11) + "hello world";
    const QByteArray chunked =
        chunkedHead + "5;name=\"v\"\r\nhello\r\nB\r\n, big world\r\n0\r\nX-Digest: abc\r\n\r\n";
    const QByteArray bareLf = "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n";
    const QByteArray interim =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
        sizedHead(2).replace("200 OK", "201 Created") + "ok";
    const QByteArray head = sizedHead(5);
    const QByteArray noContent = "HTTP/1.1 204 No Content\r\n\r\n";
    const QByteArray toEnd = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it\r\n\r\nto the end";
    const auto malformed = [](int status) {
        Outcome o;
        o.malformed = true;
        o.status = status;
        return o;
    };
    const Case cases[] = {
        {"sized", sized + next, false, expect(200, "hello world", sized.size())},
        {"chunked", chunked + next, false, expect(200, "hello, big world", chunked.size())},
        {"chunked, bare LF", bareLf + next, false, expect(200, "abc", bareLf.size())},
        {"interim answers first", interim + next, false, expect(201, "ok", interim.size())},
        {"HEAD", head + next, true, expect(200, "", head.size())},
        {"no content", noContent + next, false, expect(204, "", noContent.size())},
        {"up to the end", toEnd, false, expect(200, "all of it\r\n\r\nto the end", toEnd.size())},
        {"stray CR in a chunk size", chunkedHead + "5\r\r\nhello\r\n0\r\n\r\n", false, malformed(200)},
        {"stray CR after a chunk", chunkedHead + "5\r\nhello\r\r\n0\r\n\r\n", false, malformed(200)},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", false,
         malformed(0)}, // refused before the head is taken
    };
    for (const Case& c : cases) {
        const Outcome whole = readWhole(c.answer, c.bodiless);
        EXPECT_EQ(whole.malformed, c.expected.malformed) << c.name;
        EXPECT_EQ(whole.done, c.expected.done) << c.name;
        EXPECT_EQ(whole.status, c.expected.status) << c.name;
        EXPECT_EQ(shown(whole.body), shown(c.expected.body)) << c.name;
        EXPECT_EQ(whole.used, c.expected.used) << c.name;
        for (qsizetype at = 0; at <= c.answer.size(); ++at) {
            EXPECT_EQ(readPieces(c.answer, {at}, c.bodiless), whole) << c.name << ", split at " << at;
        }
        EXPECT_EQ(readPieces(c.answer, everyByte(c.answer), c.bodiless), whole) << c.name << ", byte by byte";
    }
}

TEST(AnswerReader, ReadersInTurnTakeOneAnswerEach) {
    const QByteArray wire = "HTTP/1.1 100 Continue\r\n\r\n" + sizedHead(5) + "first" + chunkedHead +
                            "6\r\nsecond\r\n0\r\n\r\n" + "HTTP/1.1 304 Not Modified\r\n\r\n" + sizedHead(5) +
                            "fourth";
    const QByteArray bodies[] = {"first", "second", "", "fourt"};
    qsizetype at = 0;
    for (const QByteArray& expected : bodies) {
        AnswerReader reader;
        QByteArray body;
        at += reader.feed(QByteArrayView(wire).sliced(at), [&](QByteArrayView piece) { body.append(piece); });
        EXPECT_TRUE(reader.done()) << expected.constData();
        EXPECT_EQ(body, expected);
        int calls = 0;
        EXPECT_EQ(reader.feed("more", [&](QByteArrayView) { ++calls; }), 0)
            << "once done, nothing more is taken";
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(wire.sliced(at), "h");
}

TEST(AnswerReader, ABodyThatFailsLeavesTheReaderWhereItWas) {
    struct Refused : std::runtime_error {
        Refused() : std::runtime_error("refused") {}
    };
    struct Case {
        const char* name;
        QByteArray before;  // read without trouble
        QByteArray failing; // first refused by the body, then read again
        QByteArray body;
    };
    const Case cases[] = {
        {"sized", sizedHead(10) + "hello", "world", "helloworld"},
        {"chunked", chunkedHead + "5\r\n", "hello\r\n0\r\n\r\n", "hello"},
        {"chunked, second chunk", chunkedHead + "1\r\na\r\n2\r\n", "bc\r\n0\r\n\r\n", "abc"},
        {"up to the end", "HTTP/1.1 200 OK\r\n\r\nsome", " more", "some more"},
    };
    for (const Case& c : cases) {
        AnswerReader reader;
        QByteArray body;
        const auto keep = [&](QByteArrayView piece) { body.append(piece); };
        ASSERT_EQ(reader.feed(c.before, keep), c.before.size()) << c.name;
        EXPECT_THROW(reader.feed(c.failing, [](QByteArrayView) { throw Refused(); }), Refused) << c.name;
        EXPECT_FALSE(reader.done()) << c.name;
        EXPECT_EQ(reader.feed(c.failing, keep), c.failing.size()) << c.name;
        if (!reader.done()) {
            reader.finish();
        }
        EXPECT_EQ(body, c.body) << c.name;
    }
}

} // namespace
