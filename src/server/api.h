#pragma once

#include "core/agent_model.h"
#include "core/command_outcome.h"
#include "core/json.h"
#include "server/http_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace quillbox {

// The server answered with an error, or with something that is no agent API answer.
class ApiException : public Error {
public:
    ApiException(int statusCode, QString message) : Error(std::move(message)), statusCode_(statusCode) {}
    int statusCode() const noexcept { return statusCode_; }

private:
    int statusCode_;
};

// The server rejected the device token (HTTP 401). A kind of its own, not an ApiException.
class UnauthorizedException : public Error {
public:
    UnauthorizedException();
};

// The server cancelled the transfer (HTTP 410). Ends a transfer at once; never retried.
class TransferGone : public Error {
public:
    TransferGone() : Error(QStringLiteral("Transfer was canceled")) {}
};

// One downloaded chunk: its bytes and the digest the server announced for them ("" for none).
struct ChunkGet {
    QByteArray bytes;
    QByteArray sha256;
};

// Takes a downloaded chunk piece by piece as it arrives.
using ChunkSink = std::function<void(QByteArrayView)>;

// One downloaded chunk that went to a sink: how many bytes it had and the digest the server
// announced for them ("" for none).
struct ChunkStreamed {
    std::int64_t size = 0;
    QByteArray sha256;
};

// The server's answer to one uploaded chunk: where to go on, or how long to wait before sending
// the same chunk again. Exactly one of the two is set.
struct ChunkPut {
    std::optional<std::int64_t> nextOffset;
    std::optional<Milliseconds> retryAfter;
};

inline constexpr auto disconnectedMessage = "This device was disconnected from Pellomar. Pair it again.";

struct IndexOptions {
    std::optional<QString> scanId;
    QStringList completedDirs;
    QStringList removedPaths;
};

// What a server may ask of the agent: how long each answer may take and how large it may be.
// The defaults are the real ones; tests shorten them.
struct ApiLimits {
    // Sending a request and receiving the head of its answer.
    Milliseconds requestTimeout{30000};
    // The body after that: the whole exchange ends at requestTimeout + bodyTimeout.
    Milliseconds bodyTimeout{30000};
    // A long poll's whole exchange ends this long after the wait it asked for.
    Milliseconds pollMargin{15000};
    // Every JSON answer; the agent API's answers are far smaller.
    qint64 maxAnswerBytes = 4 << 20;
    // One downloaded chunk; the server's chunk size is at most this.
    qint64 maxChunkBytes = 64 << 20;
    // The whole exchange of one chunk, body included: a download (which the server may hold for
    // 20 s before it answers) and an upload.
    Milliseconds chunkGetTimeout{110000};
    Milliseconds chunkPutTimeout{120000};
};

// How one call of the request routine is limited; unset values come from the ApiLimits.
struct CallLimits {
    // Sending and the head; the ApiLimits' requestTimeout by default.
    std::optional<Milliseconds> timeout;
    // The whole exchange; `timeout` + the ApiLimits' bodyTimeout by default.
    std::optional<Milliseconds> exchangeTimeout;
    // Calls the request off when it fires.
    std::shared_ptr<RequestAbort> abort;
};

// The agent's one client of the server's agent API. One instance serves one engine; calls may
// overlap freely. The client never retries: retries belong to the callers. Every answer is read
// within a time limit and up to a size cap (ApiLimits): a server that stalls or floods fails the
// call instead of holding or filling the agent.
class AgentApi {
public:
    explicit AgentApi(const QString& serverUrl, std::optional<QString> token = std::nullopt,
                      ApiLimits limits = {});

    const QString& baseUrl() const noexcept { return baseUrl_; }
    const std::optional<QString>& token() const noexcept { return token_; }
    const ApiLimits& limits() const noexcept { return limits_; }

    QCoro::Task<PairResult> pair(QString code, std::optional<QString> hardwareKey, QString name);
    // `roots` is an array of {path, available} objects.
    QCoro::Task<std::int64_t> heartbeat(std::int64_t freeBytes, Json roots, std::int64_t totalBytes);
    // The whole exchange ends `pollMargin` after the wait; `abort` calls the poll off.
    QCoro::Task<QList<AgentCommand>> pollCommands(int waitSeconds, std::shared_ptr<RequestAbort> abort = {});
    // A failure's error and a deferral's reason are cut to their first 2000 characters.
    QCoro::Task<void> reportResult(QString commandId, CommandOutcome outcome);
    // `abort` calls either index request off.
    QCoro::Task<void> index(Json entries, IndexOptions options = {},
                            std::shared_ptr<RequestAbort> abort = {});
    // An index request whose JSON body is written already (see IndexBody).
    QCoro::Task<void> sendIndex(QByteArray body, std::shared_ptr<RequestAbort> abort = {});

    // Transfer chunks, each exchange with a time limit on the whole of it (body included).
    // getChunk gives nothing while the server has no data at the offset yet; a chunk longer than
    // `maxBytes` (or than ApiLimits::maxChunkBytes) fails with ApiException while it is read.
    QCoro::Task<std::optional<ChunkGet>> getChunk(QString transferId, std::int64_t offset,
                                                  std::optional<std::int64_t> maxBytes = std::nullopt);
    // getChunk with the chunk's bytes handed to `sink` as they arrive, at most `maxBytes` of them
    // (and ApiLimits::maxChunkBytes): a longer chunk fails once that much went to the sink. Only
    // the bytes of a 200 answer reach it; a failure the sink raises ends the call.
    // `abort` calls either exchange off.
    QCoro::Task<std::optional<ChunkStreamed>> streamChunk(QString transferId, std::int64_t offset,
                                                          std::int64_t maxBytes, ChunkSink sink,
                                                          std::shared_ptr<RequestAbort> abort = {});
    QCoro::Task<ChunkPut> putChunk(QString transferId, std::int64_t offset, QByteArray bytes,
                                   QByteArray sha256Hex, std::shared_ptr<RequestAbort> abort = {});

    // "authorization: Bearer <token>" when a token is held, else empty; for requests made outside
    // the request routine.
    HttpHeaders authHeaders() const;

    void close();

private:
    // Tests reach the request routine and the client under it (tests/support/api_access.h).
    friend struct AgentApiAccess;

    // The request routine every endpoint goes through: JSON content type, bearer token, body as
    // UTF-8 JSON, a time limit on sending and the response head and one on the whole exchange, an
    // answer of at most maxAnswerBytes. Gives the parsed body, or nothing for an empty one.
    QCoro::Task<std::optional<Json>> _request(QByteArray method, QString path, std::optional<Json> body,
                                              CallLimits call = {});
    // The same with a body that is JSON text already.
    QCoro::Task<std::optional<Json>> _requestText(QByteArray method, QString path,
                                                  std::optional<QByteArray> body, CallLimits call = {});
    QUrl _url(const QString& path) const;

    QString baseUrl_;
    std::optional<QString> token_;
    ApiLimits limits_;
    HttpClient http_;
};

// A response body as JSON: decoded by its charset and parsed; empty or invalid text, and text nested
// deeper than maxJsonNesting, give nothing.
std::optional<Json> parseResponseJson(const HttpResponse& response);

// How long an upload answered with 429 waits: its "retry-after" header as a whole number of
// seconds, 2 s when the header is absent or not one.
Milliseconds retryAfterOf(const HttpResponse& response);

// The status line for an HTTP error status without a usable "error" member.
QString statusMessage(int status);

} // namespace quillbox
