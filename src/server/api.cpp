#include "server/api.h"

#include "core/json_nesting.h"
#include "core/platform_info.h"

#include <QRegularExpression>

namespace quillbox {

namespace {

constexpr qsizetype maxErrorLength = 2000;
const auto notAServer =
    QStringLiteral("That address didn't answer like a Pellomar server. Check the server address.");

QString tooLargeAnswer(qint64 limit) {
    return QStringLiteral("The server sent an answer larger than %1, which no Pellomar server sends. "
                          "Check the server address.")
        .arg(sizeText(limit));
}

// Marked noreturn because callers go straight on to use the value they have just checked, with no
// else branch.
[[noreturn]] void badResponse(const QString& what) {
    throw TypeError(QStringLiteral("Invalid response from the server: ") + what);
}

// The result points into `value`, so callers keep the optional in a local for as long as they read
// the object. An empty answer has no value and fails here too, which is how endpoints that need
// data reject an empty 200.
const Json& requireObject(const std::optional<Json>& value, const char* endpoint) {
    if (!value || !value->is_object()) {
        badResponse(QStringLiteral("%1 must answer with a JSON object").arg(QLatin1String(endpoint)));
    }
    return *value;
}

// The fields of an answer, failing with "Invalid response from the server: ..." on a wrong type.
JsonFields answerFields(const Json& object) {
    return JsonFields(object, QStringLiteral("Invalid response from the server"));
}

QString requireText(const Json& object, const char* key) {
    return answerFields(object).text(key);
}

// The first 2000 characters, never ending inside a surrogate pair.
QString cutError(const QString& error) {
    if (error.size() <= maxErrorLength) {
        return error;
    }
    // Sizes count UTF-16 units. If unit 1999 is a high surrogate, its partner sits at 2000, just
    // past the cut, so 1999 units are kept instead of 2000.
    const qsizetype length =
        error.at(maxErrorLength - 1).isHighSurrogate() ? maxErrorLength - 1 : maxErrorLength;
    return error.left(length);
}

} // namespace

// Empty and malformed text give the same result here. A caller that must tell them apart looks at
// the raw body as well, as _requestText does.
std::optional<Json> parseResponseJson(const HttpResponse& response) {
    const QString text = response.bodyText();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const std::string utf8 = toUtf8(text);
    // Measured on the text before parsing, so a document nested too deeply is dropped without the
    // parser building it.
    if (jsonNesting(utf8) > maxJsonNesting) {
        return std::nullopt;
    }
    // With exceptions off, a syntax error comes back as a discarded value, which the next check
    // turns into nothing.
    Json value = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

UnauthorizedException::UnauthorizedException() : Error(QString::fromLatin1(disconnectedMessage)) {}

// Chosen by range first: 503 gets the server-side text, 404 the address text, and what remains,
// such as 403, the refusal text with its number.
QString statusMessage(int status) {
    if (status >= 500) {
        return QStringLiteral("Pellomar had a problem on its side (error %1). Try again in a minute.")
            .arg(status);
    }
    if (status == 404) {
        return QStringLiteral("That address doesn't have a Pellomar server. Check the server address.");
    }
    return QStringLiteral("The server refused this (error %1).").arg(status);
}

// Request paths begin with a slash, so all trailing ones are stripped from the address: "host//"
// becomes "host", and adding "/api/agent/pair" leaves a single slash between them. The removal
// works on a copy because remove() edits in place.
AgentApi::AgentApi(const QString& serverUrl, std::optional<QString> token, ApiLimits limits)
    : baseUrl_(QString(serverUrl).remove(QRegularExpression(QStringLiteral("/+$")))),
      token_(std::move(token)), limits_(limits) {}

QUrl AgentApi::_url(const QString& path) const {
    return QUrl(baseUrl_ + path);
}

// Built anew for each request, so a token stored by pair() is used from the next request on.
// Without a token the header is left out rather than sent empty.
HttpHeaders AgentApi::authHeaders() const {
    HttpHeaders headers;
    if (token_) {
        headers.append(qMakePair(QByteArray("authorization"), "Bearer " + token_->toUtf8()));
    }
    return headers;
}

void AgentApi::close() {
    http_.close();
}

QCoro::Task<std::optional<Json>> AgentApi::_request(QByteArray method, QString path, std::optional<Json> body,
                                                    CallLimits call) {
    // Stays unset for a call without a body, such as the GET of pollCommands, which differs from
    // sending an empty text.
    std::optional<QByteArray> text;
    if (body) {
        text = QByteArray::fromStdString(body->dump());
    }
    auto pending = _requestText(std::move(method), std::move(path), std::move(text), std::move(call));
    co_return co_await std::move(pending);
}

QCoro::Task<std::optional<Json>> AgentApi::_requestText(QByteArray method, QString path,
                                                        std::optional<QByteArray> body, CallLimits call) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = _url(path);
    request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
    request.headers.append(authHeaders());
    request.body = std::move(body);
    request.timeout = call.timeout.value_or(limits_.requestTimeout);
    request.timeoutCovers = HttpRequest::TimeoutCovers::head;
    // With the default limits the head has 30 s and the whole exchange 30 + 30 = 60 s. A call that
    // sets only `timeout` still gets bodyTimeout on top of it.
    request.exchangeTimeout = call.exchangeTimeout.value_or(request.timeout + limits_.bodyTimeout);
    request.maxBodyBytes = limits_.maxAnswerBytes;
    request.abort = std::move(call.abort);

    HttpResponse response;
    try {
        auto sending = http_.send(std::move(request));
        response = co_await std::move(sending);
    } catch (const ResponseTooLarge& tooLarge) {
        // The status still counts; an answer that size is no error text and no API answer.
        if (tooLarge.status() == 401) {
            // Tested ahead of the general error range, which includes 401 and would turn a
            // rejected token into an ordinary ApiException.
            throw UnauthorizedException();
        }
        if (tooLarge.status() >= 400) {
            throw ApiException(tooLarge.status(), statusMessage(tooLarge.status()));
        }
        // Reached with a status below 400, for example a 200 whose body went over the cap.
        throw ApiException(tooLarge.status(), tooLargeAnswer(tooLarge.limit()));
    }
    // Parsed before the status is judged because an error answer may carry its text in the body.
    // Unparsable text is no failure yet: a 502 with an HTML page must still be reported by its
    // status.
    std::optional<Json> value = parseResponseJson(response);

    if (response.status == 401) {
        throw UnauthorizedException();
    }
    if (response.status >= 400) {
        // The server's own "error" text wins when it is a string. Any other body, or a member of
        // another type, falls through to the general line for the status.
        if (value && value->is_object()) {
            const auto error = value->find("error");
            if (error != value->end() && error->is_string()) {
                throw ApiException(response.status, fromUtf8(error->get_ref<const std::string&>()));
            }
        }
        throw ApiException(response.status, statusMessage(response.status));
    }
    // A redirect that was not followed (see HttpClient) is no answer of this server's API.
    if ((response.status >= 300 && response.status < 400) || (!response.body.isEmpty() && !value)) {
        // A 200 with an HTML page ends here, since it has a body that gave no JSON. A 204 without
        // a body passes and returns nothing.
        throw ApiException(response.status, notAServer);
    }
    co_return value;
}

// The new token is stored only once the whole answer has been read. A failure on the way leaves
// the previous token in place.
QCoro::Task<PairResult> AgentApi::pair(QString code, std::optional<QString> hardwareKey, QString name) {
    Json body = Json::object();
    body["code"] = toUtf8(code);
    body["name"] = toUtf8(name);
    body["platform"] = toUtf8(platformName());
    body["agentVersion"] = toUtf8(agentVersion());
    if (hardwareKey) {
        body["hardwareKey"] = toUtf8(*hardwareKey);
    }
    auto pending = _request("POST", QStringLiteral("/api/agent/pair"), std::move(body));
    const auto value = co_await std::move(pending);
    const Json& object = requireObject(value, "pair");

    PairResult result;
    result.token = requireText(object, "token");
    result.deviceId = requireText(object, "deviceId");
    result.workspaceName = requireText(object, "workspaceName");
    // An absent or null name is accepted and leaves the result's field as it was constructed; only
    // another type is an error.
    if (const auto it = object.find("deviceName"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) {
            badResponse(QStringLiteral("\"deviceName\" must be a string or null"));
        }
        result.deviceName = fromUtf8(it->get_ref<const std::string&>());
    }
    token_ = result.token;
    co_return result;
}

QCoro::Task<std::int64_t> AgentApi::heartbeat(std::int64_t freeBytes, Json roots, std::int64_t totalBytes) {
    Json body = Json::object();
    body["freeBytes"] = freeBytes;
    body["totalBytes"] = totalBytes;
    body["agentVersion"] = toUtf8(agentVersion());
    body["roots"] = std::move(roots);
    auto request = _request("POST", QStringLiteral("/api/agent/heartbeat"), std::move(body));
    const auto value = co_await std::move(request);
    const Json& object = requireObject(value, "heartbeat");
    // A server that leaves the count out is taken to have 0 commands waiting.
    co_return answerFields(object).optionalInteger("pendingCommands").value_or(0);
}

QCoro::Task<QList<AgentCommand>> AgentApi::pollCommands(int waitSeconds,
                                                        std::shared_ptr<RequestAbort> abort) {
    // The server holds the poll for the wait; head and body both arrive within the margin after it.
    const Milliseconds limit = Milliseconds(waitSeconds * 1000LL) + limits_.pollMargin;
    // Both limits are set to the same value. For a wait of 20 s and the default margin that is 35
    // s; leaving exchangeTimeout unset would add bodyTimeout and allow 65 s.
    auto pending =
        _request("GET", QStringLiteral("/api/agent/commands?wait=%1").arg(waitSeconds), std::nullopt,
                 {.timeout = limit, .exchangeTimeout = limit, .abort = std::move(abort)});
    const auto value = co_await std::move(pending);
    const Json& object = requireObject(value, "commands");
    const auto commands = object.find("commands");
    if (commands == object.end() || !commands->is_array()) {
        badResponse(QStringLiteral("\"commands\" must be an array"));
    }
    QList<AgentCommand> list;
    list.reserve(static_cast<qsizetype>(commands->size()));
    // One malformed command fails the whole poll, so the caller gets either the complete list or
    // an exception, not the part read so far.
    for (const Json& item : *commands) {
        if (!item.is_object()) {
            badResponse(QStringLiteral("every command must be an object"));
        }
        AgentCommand command;
        command.id = requireText(item, "id");
        command.type = requireText(item, "type");
        const auto payload = item.find("payload");
        if (payload == item.end() || !payload->is_object()) {
            badResponse(QStringLiteral("\"payload\" must be an object"));
        }
        command.payload = *payload;
        list.append(std::move(command));
    }
    co_return list;
}

QCoro::Task<void> AgentApi::reportResult(QString commandId, CommandOutcome outcome) {
    Json body = Json::object();
    if (auto* done = std::get_if<Done>(&outcome)) {
        body["ok"] = true;
        if (done->result) {
            body["result"] = std::move(*done->result);
        }
    } else if (auto* failed = std::get_if<Failed>(&outcome)) {
        body["ok"] = false;
        if (failed->code) {
            body["result"] = Json{{"code", toUtf8(*failed->code)}};
        }
        body["error"] = toUtf8(cutError(failed->error));
    } else {
        body["ok"] = false;
        body["defer"] = true;
        body["error"] = toUtf8(cutError(std::get<Deferred>(outcome).reason));
    }
    auto pending =
        _request("POST", QStringLiteral("/api/agent/commands/") + commandId + QStringLiteral("/result"),
                 std::move(body));
    co_await std::move(pending);
}

QCoro::Task<void> AgentApi::index(Json entries, IndexOptions options, std::shared_ptr<RequestAbort> abort) {
    Json body = Json::object();
    body["entries"] = std::move(entries);
    if (!options.removedPaths.isEmpty()) {
        body["removedPaths"] = textArray(options.removedPaths);
    }
    if (options.scanId) {
        body["scanId"] = toUtf8(*options.scanId);
    }
    if (!options.completedDirs.isEmpty()) {
        body["completedDirs"] = textArray(options.completedDirs);
    }
    CallLimits call;
    call.abort = std::move(abort);
    auto pending = _request("POST", QStringLiteral("/api/agent/index"), std::move(body), std::move(call));
    co_await std::move(pending);
}

QCoro::Task<void> AgentApi::sendIndex(QByteArray body, std::shared_ptr<RequestAbort> abort) {
    CallLimits call;
    call.abort = std::move(abort);
    auto pending = _requestText("POST", QStringLiteral("/api/agent/index"), std::move(body), std::move(call));
    co_await std::move(pending);
}

} // namespace quillbox
