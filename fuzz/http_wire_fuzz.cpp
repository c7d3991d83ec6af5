// The bytes a server sends back, as the HTTP client reads them off a connection. An input is
//
//   <flags byte> <size byte> <the answer's bytes>
//
// Bit 0 of the flags says the request was HEAD. The answer arrives in pieces of, in turn,
// (flags >> 1) + 1 and size + 1 bytes, and is then read again all at once: where the connection
// splits the bytes must change nothing. Beyond that, no piece gives out more body than it brought,
// a finished answer takes no more bytes, a sized body is exactly its length, and bytes that never
// end a line are refused within a head's bound instead of piling up.
#include "fuzz_support.h"
#include "server/http_wire.h"

using namespace quillbox;
using namespace quillbox::http;

namespace {

// What a read gave; after a failure, only that it failed (how much body came out before depends on
// the split).
struct Read {
    bool malformed = false;
    bool done = false;
    int status = 0;
    HttpHeaders headers;
    std::optional<qint64> length;
    bool reusable = false;
    QByteArray body;
    qsizetype used = 0;

    bool operator==(const Read&) const = default;
};

QString describe(const Read& read) {
    return QStringLiteral("%1%2 status %3, %4 fields, length %5%6, body %7 bytes, used %8")
        .arg(read.malformed ? QStringLiteral("malformed, ") : QString(),
             read.done ? QStringLiteral("done") : QStringLiteral("not done"))
        .arg(read.status)
        .arg(read.headers.size())
        .arg(read.length ? QString::number(*read.length) : QStringLiteral("none"),
             read.reusable ? QStringLiteral(", reusable") : QString())
        .arg(read.body.size())
        .arg(read.used);
}

// Feeds `wire` in pieces of `first` and `second` bytes in turn, checking what every feed promises.
Read readInPieces(AnswerReader& reader, QByteArrayView wire, qsizetype first, qsizetype second) {
    Read read;
    try {
        qsizetype at = 0;
        for (bool odd = true; at < wire.size(); odd = !odd) {
            const QByteArrayView piece = wire.sliced(at, std::min(odd ? first : second, wire.size() - at));
            at += piece.size();
            const bool wasDone = reader.done();
            qsizetype handedOut = 0;
            const qsizetype used = reader.feed(piece, [&](QByteArrayView body) {
                fuzz::check(reader.headDone(), "no body before the head");
                fuzz::check(body.data() >= piece.data() &&
                                body.data() + body.size() <= piece.data() + piece.size(),
                            "body bytes lie in the bytes fed");
                handedOut += body.size();
                read.body.append(body);
            });
            fuzz::check(used >= 0 && used <= piece.size(), "a feed takes no more than it is given",
                        QString::number(used));
            fuzz::check(handedOut <= used, "a feed gives out no more body than it took",
                        QStringLiteral("%1 of %2").arg(handedOut).arg(used));
            fuzz::check(!wasDone || used == 0, "a done answer takes nothing more");
            read.used += used;
            if (reader.headDone()) {
                fuzz::check(reader.status() >= 200 && reader.status() <= 599, "a final status",
                            QString::number(reader.status()));
            }
            if (reader.bodyLength()) {
                fuzz::check(read.body.size() <= *reader.bodyLength(), "no more body than announced");
            }
            if (used < piece.size()) {
                fuzz::check(reader.done(), "bytes are left over only past the answer's end");
                break;
            }
        }
    } catch (const MalformedAnswer&) {
        read.malformed = true;
    }
    read.done = reader.done();
    if (reader.done() && reader.bodyLength()) {
        fuzz::check(read.body.size() == *reader.bodyLength(), "a sized body is exactly its length",
                    describe(read));
    }
    if (reader.headDone()) {
        read.status = reader.status();
        read.headers = reader.headers();
        read.length = reader.bodyLength();
        read.reusable = reader.reusable();
    }
    if (read.malformed) {
        read.body.clear();
        read.used = 0;
    }
    return read;
}

// Bytes that never end a line: the reader hands them on as body, finishes, or refuses them once its
// bound is reached, but never holds more than a head's worth.
void checkBounded(AnswerReader reader) {
    const QByteArray endless(4096, 'x');
    qsizetype held = 0;
    try {
        for (qsizetype fed = 0; fed < maxHeadBytes + 2 * endless.size() && !reader.done();
             fed += endless.size()) {
            qsizetype body = 0;
            const qsizetype used = reader.feed(endless, [&](QByteArrayView piece) { body += piece.size(); });
            held += used - body;
            fuzz::check(held <= maxHeadBytes + 1, "bytes held without a line end are bounded",
                        QString::number(held));
        }
    } catch (const MalformedAnswer&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool bodiless = (data[0] & 1) != 0;
    const qsizetype first = (data[0] >> 1) + 1;
    const qsizetype second = data[1] + 1;
    const QByteArray wire = fuzz::bytesOf(data + 2, size - 2);

    AnswerReader reader(bodiless);
    const Read split = readInPieces(reader, wire, first, second);
    AnswerReader wholeReader(bodiless);
    const Read whole = readInPieces(wholeReader, wire, wire.size() + 1, wire.size() + 1);
    fuzz::check(split == whole, "any split reads like the whole",
                describe(split) + QStringLiteral(" <> ") + describe(whole));
    if (split.malformed) {
        return 0;
    }

    if (!reader.done()) {
        checkBounded(reader);
    }
    const bool wasDone = reader.done();
    try {
        reader.finish();
        fuzz::check(reader.done(), "a finished answer is done");
        if (!wasDone) {
            fuzz::check(!reader.bodyLength() && !reader.reusable(),
                        "only an unsized body ends with the connection, which goes with it");
        }
    } catch (const MalformedAnswer&) {
        fuzz::check(!wasDone, "a done answer is whole");
    }
    return 0;
}
