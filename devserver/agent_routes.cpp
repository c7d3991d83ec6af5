// The agent API, server side: pairing, heartbeats, the command long poll, results, index batches
// and the transfer chunk endpoints.
#include "devserver/bookkeeping.h"
#include "devserver/peer_connection.h"
#include "devserver/routes.h"

#include <algorithm>
#include <cctype>

namespace pellomar::devserver {

namespace {

// One text for a missing header, an unknown token and a token that stops being valid during a
// poll, so the agent gets the same instruction in each case.
const std::string refusedToken = "This device token is not valid. Pair the device again.";

// Who sent an authenticated request. The digest is kept beside the id so that a long poll can
// check again later whether this very token still belongs to the device, without holding the token
// itself.
struct Caller {
    std::string deviceId;
    std::string tokenDigest;
};

// Accepts the scheme in any letter case by lowering the header's characters and comparing them
// with the lower-case constant. "Bearer abc" has 10 characters against the scheme's 7, which
// leaves the token "abc"; a header of 7 or fewer has no token and is refused, which also keeps
// std::equal from reading past its end.
Caller authenticate(ServerState& state, const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    if (header.size() <= scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), header.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        throw HttpError(401, refusedToken);
    }
    const std::string token = header.substr(scheme.size());
    const auto deviceId = state.devices.authenticate(token, std::chrono::system_clock::now());
    if (!deviceId) {
        throw HttpError(401, refusedToken);
    }
    return {*deviceId, DeviceRegistry::digestOf(token)};
}

std::int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The one agent handler that does not call authenticate: the device has no token yet, and the
// pairing code takes its place. The whole body is checked before the code is redeemed, so a
// request with a missing field fails without touching the code.
void pair(ServerState& state, const httplib::Request& request, httplib::Response& response) {
    const Json body = requireObject(parseBody(request), "the body");
    const std::string code = requireString(body, "code");
    PairRequest pairRequest;
    pairRequest.name = requireString(body, "name");
    pairRequest.platform = requireString(body, "platform");
    pairRequest.agentVersion = requireString(body, "agentVersion");
    pairRequest.hardwareKey = optionalString(body, "hardwareKey");
    if (pairRequest.name.empty()) {
        throw HttpError(400, "Invalid request: \"name\" must not be empty");
    }

    const auto now = std::chrono::system_clock::now();
    // Only accepted leaves the switch; the other outcomes throw, so no device is created or
    // changed for them.
    switch (state.pairing.redeem(code, now)) {
    case PairingCodes::Outcome::malformed:
        throw HttpError(400, "A pairing code has 8 letters and digits, like ABCD-EFGH.");
    case PairingCodes::Outcome::unknown:
        throw HttpError(
            404, "That pairing code isn't valid or was already used. Make a new one in the dashboard.");
    case PairingCodes::Outcome::expired:
        throw HttpError(410, "That pairing code has expired. Make a new one in the dashboard.");
    case PairingCodes::Outcome::accepted:
        break;
    }
    const DeviceRegistry::Paired paired = state.devices.pair(pairRequest, now);
    // Needs the device id, which exists only once pair has returned, so it cannot be part of
    // redeem.
    state.pairing.usedBy(code, paired.device.id);
    state.commands.wake(); // polls under the old token end now
    state.activity.add(paired.device.id, "paired",
                       (paired.again ? "Paired again as " : "Paired as ") + paired.device.name, now);
    sendJson(response, Json{{"token", paired.token},
                            {"deviceId", paired.device.id},
                            {"workspaceName", state.options.workspaceName},
                            {"deviceName", paired.device.name}});
}

void heartbeat(ServerState& state, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = authenticate(state, request);
    const Json body = requireObject(parseBody(request), "the body");
    Heartbeat beat;
    beat.freeBytes = requireInteger(body, "freeBytes");
    beat.totalBytes = requireInteger(body, "totalBytes");
    beat.agentVersion = requireString(body, "agentVersion");
    const auto roots = body.find("roots");
    if (roots == body.end() || !roots->is_array()) {
        badMember("roots", "an array");
    }
    for (const Json& root : *roots) {
        if (!root.is_object()) {
            badMember("roots", "an array of objects");
        }
        // "readOnly" is optional; agents that know no read-only folders leave it out.
        const auto readOnly = root.find("readOnly");
        beat.roots.push_back(
            RootState{requireString(root, "path"), requireBool(root, "available"),
                      readOnly != root.end() && readOnly->is_boolean() && readOnly->get<bool>()});
    }
    const auto now = std::chrono::system_clock::now();
    const std::vector<RootState> before = state.devices.heartbeat(caller.deviceId, beat, now);
    if (const auto device = state.devices.find(caller.deviceId)) {
        rootsReported(state, *device, before, now);
    }
    sendJson(response, Json{{"pendingCommands", state.commands.pending(caller.deviceId)}});
}

// Holds the request until there are commands, the wait runs out, or one of the two callbacks ends
// it. Without a "wait" parameter the wait is 0.
void pollCommands(ServerState& state, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = authenticate(state, request);
    const Milliseconds wait = heldWait(state, queryInteger(request, "wait").value_or(0));

    // An agent that stops (paused, or its program ends) hangs up on its poll: the device is then no
    // longer counted as online, and no command goes to a connection that nobody reads.
    const auto peer = PeerConnection::of(request);
    bool attended = true;
    // Ends the poll in its destructor, so pollEnded runs on each way out: a normal answer, the 401
    // below or an exception from the queue. It holds references, so it has to be declared after
    // caller and attended, which are then destroyed later than the mark.
    struct PollMark {
        ServerState& state;
        const std::string& deviceId;
        const bool& attended;
        ~PollMark() { state.devices.pollEnded(deviceId, attended, std::chrono::system_clock::now()); }
    };
    state.devices.pollStarted(caller.deviceId);
    // Created right after pollStarted, with nothing in between that could throw and leave a
    // started poll without its end.
    const PollMark mark{state, caller.deviceId, attended};
    // The first callback asks whether the token used for this request is still the device's
    // current one; pairing again replaces it and wakes the queue, so the old poll ends with 401.
    // The second one stores its answer in attended as well as returning it, and that is how the
    // mark learns whether the agent hung up. Without a peer object the connection counts as
    // attended.
    const auto poll = state.commands.poll(
        caller.deviceId, wait, [&] { return state.devices.holds(caller.deviceId, caller.tokenDigest); },
        [&] { return attended = !peer || peer->attended(); });
    if (!poll.authorized) {
        throw HttpError(401, refusedToken);
    }
    Json commands = Json::array();
    for (const Command& command : poll.commands) {
        commands.push_back(Json{{"id", command.id}, {"type", command.type}, {"payload", command.payload}});
    }
    sendJson(response, Json{{"commands", commands}});
}

// Records what a command led to. An unknown command gives 404; any other outcome is answered with
// an empty object, whether or not follow-up work was done.
void reportResult(ServerState& state, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = authenticate(state, request);
    const std::string commandId = request.matches[1];
    const Json body = requireObject(parseBody(request), "the body");
    CommandResult result;
    result.ok = requireBool(body, "ok");
    // A missing "result" keeps the default value, while an explicit null is stored as given.
    if (const auto it = body.find("result"); it != body.end()) {
        result.result = *it;
    }
    result.defer = optionalBool(body, "defer").value_or(false);
    result.error = optionalString(body, "error");

    const auto [outcome, command] =
        state.commands.report(caller.deviceId, commandId, result, std::chrono::system_clock::now());
    if (outcome == CommandQueue::Report::unknown) {
        throw HttpError(404, "Unknown command: " + commandId);
    }
    // Follow-up work needs both conditions: the report was recorded now, and it left the command
    // finished. The order matters too, since command is dereferenced only once the outcome is
    // known to be recorded.
    if (outcome == CommandQueue::Report::recorded && command->finished()) {
        // Only commands enqueued with a transfer id have one; for those the transfer learns the
        // result before the general bookkeeping runs.
        if (command->transferId) {
            state.transfers.commandFinished(*command->transferId, result.ok, result.error);
        }
        commandFinished(state, *command);
    }
    sendJson(response, Json::object());
}

void indexBatch(ServerState& state, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = authenticate(state, request);
    const IndexBatch batch = IndexBatch::parse(request.body);
    const auto device = state.devices.find(caller.deviceId);
    const std::int64_t entries =
        state.index.apply(caller.deviceId, device ? device->separator() : '/', batch, nowMicros());
    sendJson(response, Json{{"entries", entries}});
}

// Writes the answers that carry no chunk data. A 409 tells the agent where to go on: with an
// offset of 1048576 the body holds "resumeFrom": 1048576 beside the error. Other statuses from 400
// up become plain errors, and lower ones are sent without a body. Both callers handle 200
// themselves before they come here.
void sendChunkAnswer(const ChunkAnswer& answer, httplib::Response& response) {
    if (answer.status == 409) {
        sendJson(response, Json{{"resumeFrom", answer.offset}, {"error", answer.error}}, 409);
    } else if (answer.status >= 400) {
        sendError(response, answer.status, answer.error);
    } else {
        response.status = answer.status;
    }
}

void getChunk(ServerState& state, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = authenticate(state, request);
    const auto offset = queryInteger(request, "offset");
    // Tests whether the parameter is present, not its value: offset 0 is valid and asks for the
    // first chunk.
    if (!offset) {
        badMember("offset", "a whole number");
    }
    const Milliseconds wait = heldWait(state, queryInteger(request, "wait").value_or(0));
    // May hold the request for up to wait, since the bytes of an upload can still be on their way
    // from the browser while the device is already fetching.
    const ChunkAnswer answer = state.transfers.getChunk(caller.deviceId, request.matches[1], *offset, wait);
    if (answer.status == 200) {
        // The digest travels in a header because the body is the raw chunk, with no room for other
        // members.
        response.set_header("x-chunk-sha256", answer.sha256);
        response.set_content(answer.bytes, "application/octet-stream");
        return;
    }
    sendChunkAnswer(answer, response);
}

void putChunk(ServerState& state, const httplib::Request& request, httplib::Response& response) {
    const Caller caller = authenticate(state, request);
    const auto offset = queryInteger(request, "offset");
    if (!offset) {
        badMember("offset", "a whole number");
    }
    // The agent's digest is passed along with the bytes, and a missing header arrives as an empty
    // string. On success the answer's offset goes back as nextOffset, the place where the next
    // chunk starts.
    const ChunkAnswer answer =
        state.transfers.putChunk(caller.deviceId, request.matches[1], *offset, request.body,
                                 request.get_header_value("x-chunk-sha256"));
    if (answer.status == 200) {
        sendJson(response, Json{{"nextOffset", answer.offset}});
        return;
    }
    sendChunkAnswer(answer, response);
}

using AgentHandler = void (*)(ServerState&, const httplib::Request&, httplib::Response&);

// Binds state to a plain handler function, so the handlers can stay free functions with one
// signature. Unlike the admin routes, these are registered as faultable.
httplib::Server::Handler agentRoute(ServerState& state, AgentHandler handler) {
    return route(
        state,
        [&state, handler](const httplib::Request& request, httplib::Response& response) {
            handler(state, request, response);
        },
        /*faultable=*/true);
}

} // namespace

// The handlers for results and chunks read the id from matches[1], so the id must stay the first
// capture group in their patterns. Authentication is not part of agentRoute: a new handler has to
// call authenticate itself, as all but pair do.
void addAgentRoutes(httplib::Server& server, ServerState& state) {
    server.Post("/api/agent/pair", agentRoute(state, pair));
    server.Post("/api/agent/heartbeat", agentRoute(state, heartbeat));
    server.Get("/api/agent/commands", agentRoute(state, pollCommands));
    server.Post(R"(/api/agent/commands/([^/]+)/result)", agentRoute(state, reportResult));
    server.Post("/api/agent/index", agentRoute(state, indexBatch));
    server.Get(R"(/api/agent/transfers/([^/]+)/data)", agentRoute(state, getChunk));
    server.Put(R"(/api/agent/transfers/([^/]+)/data)", agentRoute(state, putChunk));
    // Answers without a token and without looking at any state, so it goes to route directly.
    server.Get("/api/health",
               route(
                   state,
                   [](const httplib::Request&, httplib::Response& response) {
                       sendJson(response, Json{{"status", "ok"}, {"server", "pellomar_devserver"}});
                   },
                   /*faultable=*/true));
}

} // namespace pellomar::devserver
