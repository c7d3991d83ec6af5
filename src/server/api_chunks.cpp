// The transfer endpoints of AgentApi: one chunk down, one chunk up.
#include "server/api.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace quillbox {

namespace {

// A 503 without a usable Retry-After is asked again after this long.
constexpr Milliseconds defaultRetryAfter{2000};
// How long the server may hold a chunk request while it has no data at that offset yet.
constexpr int chunkWaitSeconds = 20;

// Ends inside the query string, so streamChunk can append its "&wait=" parameter directly.
QString chunkPath(const QString& transferId, std::int64_t offset) {
    return QStringLiteral("/api/agent/transfers/") + transferId + QStringLiteral("/data?offset=") +
           QString::number(offset);
}

std::int64_t requireNumber(const Json& object, const char* key) {
    return JsonFields(object, QStringLiteral("Invalid response from the server")).integer(key);
}

} // namespace

// "retry-after" as a whole number of seconds; anything else gives the default, and so does a number
// of seconds too large to count in milliseconds.
Milliseconds retryAfterOf(const HttpResponse& response) {
    // A missing header becomes an empty text, which fails the number conversion and so leads to
    // the default.
    const QByteArray value = response.header("retry-after").value_or(QByteArray()).trimmed();
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok);
    constexpr qlonglong mostSeconds = std::numeric_limits<Milliseconds::rep>::max() / 1000;
    // "5" gives 5000 ms, while "-1", "1.5" and an HTTP date give 2000 ms. The upper bound is
    // checked before multiplying, because the product would overflow otherwise. toLongLong accepts
    // a leading plus, so that is ruled out separately.
    if (!ok || seconds < 0 || seconds > mostSeconds || value.startsWith('+')) {
        return defaultRetryAfter;
    }
    return Milliseconds(seconds * 1000);
}

// Collects in memory what streamChunk delivers. The buffer is shared between this coroutine and
// the sink, which is moved into the request. If the call throws, the bytes gathered so far are
// dropped with the buffer.
QCoro::Task<std::optional<ChunkGet>> AgentApi::getChunk(QString transferId, std::int64_t offset,
                                                        std::optional<std::int64_t> maxBytes) {
    auto bytes = std::make_shared<QByteArray>();
    auto streaming = streamChunk(std::move(transferId), offset, maxBytes.value_or(limits_.maxChunkBytes),
                                 [bytes](QByteArrayView piece) { bytes->append(piece); });
    std::optional<ChunkStreamed> chunk = co_await std::move(streaming);
    if (!chunk) {
        co_return std::nullopt;
    }
    co_return ChunkGet{std::move(*bytes), std::move(chunk->sha256)};
}

QCoro::Task<std::optional<ChunkStreamed>> AgentApi::streamChunk(QString transferId, std::int64_t offset,
                                                                std::int64_t maxBytes, ChunkSink sink) {
    // Shared because the request, together with the sink that counts, is moved into the client,
    // while the total is read here after the answer.
    auto size = std::make_shared<std::int64_t>(0);
    HttpRequest request;
    request.method = "GET";
    request.url = _url(chunkPath(transferId, offset) + QStringLiteral("&wait=%1").arg(chunkWaitSeconds));
    request.headers = authHeaders();
    request.timeout = limits_.chunkGetTimeout;
    request.timeoutCovers = HttpRequest::TimeoutCovers::exchange;
    // A negative limit counts as 0, and the configured cap wins over a larger one: asking for 100
    // MiB with the default settings allows 64 MiB.
    request.maxBodyBytes = std::min<qint64>(std::max<std::int64_t>(maxBytes, 0), limits_.maxChunkBytes);
    request.bodySink = [size, sink = std::move(sink)](QByteArrayView piece) {
        // Counted only after the sink returns, so a piece on which the sink throws is not in the
        // total.
        sink(piece);
        *size += piece.size();
    };

    HttpResponse response;
    try {
        auto sending = http_.send(std::move(request));
        response = co_await std::move(sending);
    } catch (const ResponseTooLarge& tooLarge) {
        // Parts of the chunk may already be with the sink, so the exception also tells the caller
        // that what it received is incomplete.
        if (tooLarge.status() == 200) {
            throw ApiException(200, QStringLiteral("Download failed: the server sent a chunk of more than %1")
                                        .arg(sizeText(tooLarge.limit())));
        }
        // Any other status is read as usual; its body is not.
        response.status = tooLarge.status();
        response.headers = tooLarge.headers();
    }
    // Decided by status alone, so a 401 with an oversized body still reports the rejected token.
    switch (response.status) {
    case 200:
        // The announced digest is passed on without being compared with the bytes; that comparison
        // is left to the caller.
        co_return ChunkStreamed{*size, response.header("x-chunk-sha256").value_or(QByteArray())};
    case 204:
        // No data at this offset yet is a normal outcome, not a failure, and the caller may ask
        // again.
        co_return std::nullopt;
    case 401:
        throw UnauthorizedException();
    case 410:
        throw TransferGone();
    default:
        throw ApiException(response.status, QStringLiteral("Download failed (HTTP %1)").arg(response.status));
    }
}

// Sends the raw bytes with their digest and reduces the answer to the next step. Both 200 and 409
// give an offset to go on from, and 429 gives a delay before the same chunk is sent again. Other
// statuses end in an exception, so a caller sees an offset conflict as a normal result.
QCoro::Task<ChunkPut> AgentApi::putChunk(QString transferId, std::int64_t offset, QByteArray bytes,
                                         QByteArray sha256Hex) {
    HttpRequest request;
    request.method = "PUT";
    request.url = _url(chunkPath(transferId, offset));
    request.headers = authHeaders();
    request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/octet-stream")));
    request.headers.append(qMakePair(QByteArray("x-chunk-sha256"), std::move(sha256Hex)));
    request.body = std::move(bytes);
    request.timeout = limits_.chunkPutTimeout;
    request.timeoutCovers = HttpRequest::TimeoutCovers::exchange;
    request.maxBodyBytes = limits_.maxAnswerBytes;

    HttpResponse response;
    try {
        auto sending = http_.send(std::move(request));
        response = co_await std::move(sending);
    } catch (const ResponseTooLarge& tooLarge) {
        // Where the answer is needed to go on, it is an error; elsewhere the status and the headers
        // say enough.
        if (tooLarge.status() == 200 || tooLarge.status() == 409) {
            throw ApiException(tooLarge.status(),
                               QStringLiteral("Upload failed: the server's answer was larger than %1")
                                   .arg(sizeText(tooLarge.limit())));
        }
        response.status = tooLarge.status();
        response.headers = tooLarge.headers();
    }
    std::optional<Json> parsed = parseResponseJson(response);
    // Anything but an object is replaced by an empty one, so the lookups below need no further
    // checks. A 502 with an HTML page thus finds no "error" and gets the general text at the end.
    const Json body = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();

    switch (response.status) {
    case 200:
        co_return ChunkPut{requireNumber(body, "nextOffset"), std::nullopt};
    case 409:
        // The server names the offset it wants instead: a "resumeFrom" of 4096 makes the caller
        // continue at 4096, whatever offset was sent.
        co_return ChunkPut{requireNumber(body, "resumeFrom"), std::nullopt};
    case 429:
        co_return ChunkPut{std::nullopt, retryAfterOf(response)};
    case 401:
        throw UnauthorizedException();
    case 410:
        throw TransferGone();
    default:
        break;
    }
    const auto error = body.find("error");
    // Null counts as absent. Another type raises TypeError here, whereas _requestText falls back
    // to its status line in that case.
    if (error != body.end() && !error->is_null()) {
        if (!error->is_string()) {
            throw TypeError(QStringLiteral("Invalid response from the server: \"error\" must be a string"));
        }
        throw ApiException(response.status, fromUtf8(error->get_ref<const std::string&>()));
    }
    throw ApiException(response.status, QStringLiteral("Upload failed (HTTP %1)").arg(response.status));
}

} // namespace quillbox
