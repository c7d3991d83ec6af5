// The server's answers to every agent API call, over a real HTTP exchange with a server in this
// process. An input is a recorded answer:
//
//   <call: heartbeat, commands, result, index, pair, chunk-get or chunk-put>
//   <status>
//   <header>: <value>        (any number of lines)
//   <empty line>
//   <body>
//
// Every answer gives the call's value or one of the agent's own errors, never another failure.
#include "fuzz_support.h"
#include "server/api.h"
#include "support/event_loop.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <string_view>

using namespace quillbox;
using quillbox::test::await;

namespace {

struct Answer {
    std::string_view call;
    QByteArray response; // the whole HTTP response
};

bool isToken(QByteArrayView name) {
    if (name.isEmpty()) {
        return false;
    }
    for (const char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) {
            return false;
        }
    }
    return true;
}

// The input as a well-formed HTTP/1.1 response that ends the connection: the body's length is
// its own, and headers that frame the message are left out so that every exchange ends.
Answer answerOf(const QByteArray& input) {
    Answer answer;
    qsizetype at = 0;
    const auto nextLine = [&]() -> QByteArray {
        const qsizetype end = input.indexOf('\n', at);
        QByteArray line = input.mid(at, end < 0 ? -1 : end - at);
        at = end < 0 ? input.size() : end + 1;
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        return line;
    };
    const QByteArray call = nextLine();
    static const std::string_view calls[] = {"heartbeat", "commands",  "result",   "index",
                                             "pair",      "chunk-get", "chunk-put"};
    for (const std::string_view name : calls) {
        if (std::string_view(call.constData(), static_cast<size_t>(call.size())) == name) {
            answer.call = name;
        }
    }
    bool ok = false;
    int status = nextLine().trimmed().toInt(&ok);
    if (!ok || status < 200 || status > 599) {
        status = 200; // informational answers are no answers; others are no HTTP
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Fuzzed\r\n";
    while (at < input.size()) {
        const QByteArray line = nextLine();
        if (line.isEmpty()) {
            break;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (colon <= 0 || !isToken(name) || name == "content-length" || name == "transfer-encoding" ||
            name == "connection" || line.contains('\r')) {
            continue;
        }
        head += name + ": " + line.mid(colon + 1).trimmed() + "\r\n";
    }
    const QByteArray body = (status == 204 || status == 304) ? QByteArray() : input.mid(at);
    head += "content-length: " + QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n";
    answer.response = head + body;
    return answer;
}

// Answers every request with the current answer once the whole request has arrived.
class AnswerServer {
public:
    AnswerServer() {
        if (!server_.listen(QHostAddress::LocalHost, 0)) {
            fuzz::fail("the answer server can listen", server_.errorString());
        }
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                serve(socket);
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    void setResponse(QByteArray response) { response_ = std::move(response); }

private:
    void serve(QTcpSocket* socket) {
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            received->append(socket->readAll());
            const qsizetype headEnd = received->indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return;
            }
            qsizetype length = 0;
            for (const QByteArray& line : received->left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (received->size() < headEnd + 4 + length) {
                return;
            }
            received->clear();
            socket->write(response_);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    QByteArray response_;
};

AnswerServer& server() {
    static AnswerServer* instance = [] {
        fuzz::startQt();
        return new AnswerServer; // lives as long as the program
    }();
    return *instance;
}

void call(AgentApi& api, std::string_view name) {
    if (name == "heartbeat") {
        await(api.heartbeat(1000, Json::array({Json{{"path", "/home/me"}, {"available", true}}}), 2000));
    } else if (name == "commands") {
        const QList<AgentCommand> commands = await(api.pollCommands(0));
        for (const AgentCommand& command : commands) {
            fuzz::check(command.payload.is_object(), "every command's payload is an object");
        }
    } else if (name == "result") {
        await(api.reportResult(QStringLiteral("c1"), Done{Json::object()}));
    } else if (name == "index") {
        await(api.index(Json::array()));
    } else if (name == "pair") {
        const PairResult result =
            await(api.pair(QStringLiteral("123456"), std::nullopt, QStringLiteral("pc")));
        fuzz::check(api.token() == result.token, "a pairing keeps the token it was given");
    } else if (name == "chunk-get") {
        await(api.getChunk(QStringLiteral("t1"), 0));
    } else if (name == "chunk-put") {
        const ChunkPut put = await(api.putChunk(QStringLiteral("t1"), 0, "abc", "ba7816bf"));
        fuzz::check(put.nextOffset.has_value() != put.retryAfter.has_value(),
                    "an upload answer says where to go on or how long to wait");
        fuzz::check(!put.retryAfter || put.retryAfter->count() >= 0, "a wait is never negative",
                    put.retryAfter ? QString::number(put.retryAfter->count()) : QString());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AnswerServer& answers = server();
    const Answer answer = answerOf(fuzz::bytesOf(data, size));
    if (answer.call.empty()) {
        return 0;
    }
    answers.setResponse(answer.response);
    AgentApi api(answers.url(), QStringLiteral("device-token"));
    try {
        call(api, answer.call);
    } catch (const Error&) {
        // One of the agent's own errors: an API, type, transport or authorisation failure.
    } catch (const std::exception& error) {
        fuzz::fail("an answer fails only with the agent's own errors", QString::fromUtf8(error.what()));
    }
    return 0;
}
