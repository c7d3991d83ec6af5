#include "devserver/routes.h"

#include <thread>

namespace pellomar::devserver {

namespace {

// Marks an answer made by a fault. fillEmptyError looks for it and leaves such an answer alone,
// even when its body is empty.
constexpr auto faultHeader = "x-devserver-fault";

// Waits out an injected delay, ending early when the server stops.
void pause(const ServerState& state, Milliseconds delay) {
    const SteadyTime until = std::chrono::steady_clock::now() + delay;
    while (!state.stopping && std::chrono::steady_clock::now() < until) {
        // Sleeps in steps of at most 20 ms so that a stop is noticed soon. The cast drops
        // fractions of a millisecond, and the added one makes up for them: with 0.4 ms left the
        // sleep would otherwise be 0 and the loop would spin.
        std::this_thread::sleep_for(std::min<Milliseconds>(
            Milliseconds(20),
            std::chrono::duration_cast<Milliseconds>(until - std::chrono::steady_clock::now()) +
                Milliseconds(1)));
    }
}

// Applies a fault; true when it answered the request itself.
bool applyFault(ServerState& state, const Fault& fault, httplib::Response& response) {
    // The delay combines with the other effects. A fault that has nothing but a delay ends in
    // false below, and the handler then runs as usual, just later.
    if (fault.delay.count() > 0) {
        pause(state, fault.delay);
    }
    if (fault.drop) {
        // The head goes out, then the connection closes before the promised body.
        response.status = 200;
        response.set_header(faultHeader, fault.id);
        response.set_content_provider(16, "application/json",
                                      [](size_t, size_t, httplib::DataSink&) { return false; });
        return true;
    }
    // A status of 0 means that the fault sets none. Without an error text the body stays empty.
    if (fault.status != 0) {
        response.status = fault.status;
        response.set_header(faultHeader, fault.id);
        if (fault.retryAfterSeconds) {
            response.set_header("retry-after", std::to_string(*fault.retryAfterSeconds));
        }
        if (fault.error) {
            response.set_content(Json{{"error", *fault.error}}.dump(), "application/json");
        }
        return true;
    }
    return false;
}

} // namespace

// The returned handler keeps a reference to the state, which must outlive it. With faultable false
// the faults are not consulted, so such a route keeps working whatever has been injected.
httplib::Server::Handler route(ServerState& state, RouteHandler handler, bool faultable) {
    return [&state, handler = std::move(handler), faultable](const httplib::Request& request,
                                                             httplib::Response& response) {
        response.set_header("cache-control", "no-store");
        if (faultable) {
            // Faults come before the handler, so a request that a fault answers has had no effect
            // through the handler when the client tries again.
            if (const auto fault = state.faults.take(request.path);
                fault && applyFault(state, *fault, response)) {
                return;
            }
        }
        try {
            handler(request, response);
        } catch (const HttpError& error) {
            sendError(response, error.status(), error.what());
        } catch (const std::exception& error) {
            // Catches what a handler did not turn into an HttpError itself, such as a JSON value
            // of the wrong type, and puts the exception's text into the answer.
            sendError(response, 500, std::string("Internal error: ") + error.what());
        }
    };
}

void sendJson(httplib::Response& response, const Json& value, int status) {
    response.status = status;
    // Texts that are not UTF-8 (only an echoed query parameter can be one) go out with U+FFFD
    // instead of failing the answer.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // cpp-httplib compresses every answer of the exact type "application/json" that the client
    // takes compressed, at Brotli's slowest setting: for an answer of a few bytes that costs more
    // than the request's own work. A short answer names its (only) character set, a type that it
    // leaves alone.
    constexpr std::size_t worthCompressing = 1024;
    // The size is that of the finished text in bytes: 1023 gets the type with the character set,
    // 1024 the plain one. It has to be read here, before the text is moved into the response.
    const char* type =
        text.size() < worthCompressing ? "application/json; charset=utf-8" : "application/json";
    response.set_content(std::move(text), type);
}

void sendError(httplib::Response& response, int status, const std::string& message) {
    sendJson(response, Json{{"error", message}}, status);
}

// Gives a JSON body to an error that has none. An answer that already has a body, such as one from
// sendError, keeps it.
void fillEmptyError(const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty() || response.has_header(faultHeader) || response.status < 400) {
        return;
    }
    if (response.status == 404) {
        sendError(response, 404, "Not found: " + request.path);
    } else {
        sendError(response, response.status,
                  "The request failed (HTTP " + std::to_string(response.status) + ")");
    }
}

// Refuses an empty body and text that is not JSON. An array or a number parses and is returned as
// it is, so the kind of value is for the caller to check.
Json parseBody(const httplib::Request& request) {
    if (request.body.empty()) {
        throw HttpError(400, "Invalid request: the body must be a JSON object");
    }
    // With exceptions off, bad text gives a discarded value. A parse exception would end up in the
    // wrapper's general handler as a 500, while this is the client's mistake and a 400.
    Json body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) {
        throw HttpError(400, "Invalid request: the body is not valid JSON");
    }
    return body;
}

// A missing parameter gives nothing, so the caller can choose a default; one that is present but
// not a whole number is a 400.
std::optional<std::int64_t> queryInteger(const httplib::Request& request, const char* name) {
    if (!request.has_param(name)) {
        return std::nullopt;
    }
    const std::string text = request.get_param_value(name);
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Both tests are needed: empty text has 0 characters used and a size of 0, so the comparison
    // alone would let it through. "12x" uses 2 of 3 characters and is refused, and a number beyond
    // 64 bits throws and leaves used at 0.
    if (text.empty() || used != text.size()) {
        throw HttpError(400, std::string("Invalid request: \"") + name + "\" must be a whole number");
    }
    return value;
}

Milliseconds heldWait(const ServerState& state, std::int64_t seconds) {
    if (seconds < 0) {
        throw HttpError(400, "Invalid request: \"wait\" must not be negative");
    }
    // Capped at 3600 before the multiplication, so that a huge number cannot overflow:
    // 9223372036854775807 becomes 3600, then 3600000 ms, and the server's own maximum may shorten
    // that further.
    return std::min<Milliseconds>(state.options.maxPollWait,
                                  Milliseconds(std::min<std::int64_t>(seconds, 3600) * 1000));
}

namespace {

// Decodes the text one character at a time. The first byte gives the length and the top bits, and
// each further byte adds six bits: C3 A9 starts with 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
bool isUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (byte < 0x80) {
            length = 1;
            point = byte;
        } else if ((byte & 0xe0) == 0xc0) {
            length = 2;
            point = byte & 0x1f;
        } else if ((byte & 0xf0) == 0xe0) {
            length = 3;
            point = byte & 0x0f;
        } else if ((byte & 0xf8) == 0xf0) {
            length = 4;
            point = byte & 0x07;
        } else {
            // A continuation byte where a character should start, or a byte from 0xF8 up.
            return false;
        }
        // Stops a character that is cut off at the end of the text before the loop below could
        // read past it.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3f);
        }
        // The smallest code point that needs each length, with the length as index. It refuses
        // overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and belongs in one byte.
        // Surrogates and values above 0x10FFFF are not valid in UTF-8 either.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

// Empty text is a valid value here, distinct from a missing parameter, which gives nothing.
std::optional<std::string> queryText(const httplib::Request& request, const char* name) {
    if (!request.has_param(name)) {
        return std::nullopt;
    }
    std::string text = request.get_param_value(name);
    if (!isUtf8(text)) {
        throw HttpError(400, std::string("Invalid request: \"") + name + "\" must be UTF-8 text");
    }
    return text;
}

// A device that is running a command is measured against a different time limit, so its presence
// can change when the command finishes, without a new request from the device.
Presence presenceOf(const Device& device, const ServerState& state) {
    const bool busy = state.commands.running(device.id) > 0;
    return device.presence(busy ? state.options.onlineWhileBusy : state.options.onlineAfterRequest,
                           std::chrono::system_clock::now());
}

namespace {

// The path that a command works on, from the keys of its payload.
std::optional<std::string> commandPath(const Command& command) {
    // The order decides when a payload has several of these keys: with both "from" and "folder",
    // the path in "from" is used. A value that is not a string is passed over.
    for (const char* key : {"path", "from", "folder"}) {
        if (const auto it = command.payload.find(key); it != command.payload.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return std::nullopt;
}

// The shared root that holds the path and that the device reports as not plugged in.
std::optional<std::string> unpluggedRootOf(const Device& device, const std::string& path) {
    for (const RootState& root : device.roots) {
        if (!root.available && pathWithin(path, root.path, device.separator())) {
            return root.path;
        }
    }
    return std::nullopt;
}

// Says why a command has not gone ahead, or null when it is finished, delivered, or has no known
// reason to wait. The order of the checks is the order of importance: a device that is not online
// is named first, then the reason recorded with a deferral, and last an unplugged root worked out
// from the payload.
Json waitingFor(const Command& command, const ServerState& state) {
    if (command.finished() || command.state == CommandState::delivered) {
        return nullptr;
    }
    const auto device = state.devices.find(command.deviceId);
    if (!device || device->revoked) {
        return nullptr;
    }
    if (presenceOf(*device, state) != Presence::online) {
        return "Waiting for " + device->name + " to come online";
    }
    if (command.state == CommandState::deferred && command.error) {
        return *command.error;
    }
    if (const auto path = commandPath(command)) {
        if (const auto root = unpluggedRootOf(*device, *path)) {
            return "Waiting for " + *root + " to be plugged in";
        }
    }
    return nullptr;
}

} // namespace

Json deviceJson(const Device& device, const ServerState& state) {
    Json roots = Json::array();
    for (const RootState& root : device.roots) {
        Json entry{{"path", root.path}, {"available", root.available}};
        if (root.readOnly) {
            entry["readOnly"] = true;
        }
        roots.push_back(std::move(entry));
    }
    return Json{
        {"id", device.id},
        {"name", device.name},
        {"platform", device.platform},
        {"agentVersion", device.agentVersion},
        {"state", presenceName(presenceOf(device, state))},
        {"pairedAt", isoTime(device.pairedAt)},
        {"lastSeenAt", isoTimeOrNull(device.lastSeenAt)},
        {"lastHeartbeatAt", isoTimeOrNull(device.lastHeartbeatAt)},
        {"freeBytes", device.freeBytes},
        {"totalBytes", device.totalBytes},
        {"roots", roots},
        {"polling", device.activePolls > 0},
        {"pendingCommands", state.commands.pending(device.id)},
        {"runningCommands", state.commands.running(device.id)},
        {"indexedEntries", state.index.count(device.id)},
    };
}

// Optional values that are absent go out as null and are not left out, so a reader finds the same
// keys in every command. The explicit Json on both sides of the conditionals gives them one common
// type.
Json commandJson(const Command& command, const ServerState& state) {
    return Json{
        {"id", command.id},
        {"deviceId", command.deviceId},
        {"type", command.type},
        {"payload", command.payload},
        {"state", stateName(command.state)},
        {"waitingFor", waitingFor(command, state)},
        {"createdAt", isoTime(command.createdAt)},
        {"deliveredAt", isoTimeOrNull(command.deliveredAt)},
        {"finishedAt", isoTimeOrNull(command.finishedAt)},
        {"deliveries", command.deliveries},
        {"deferrals", command.deferrals},
        {"result", command.result},
        {"error", command.error ? Json(*command.error) : Json(nullptr)},
        {"transferId", command.transferId ? Json(*command.transferId) : Json(nullptr)},
    };
}

Json trashItemJson(const TrashItem& item, const ServerState& state) {
    std::optional<Command> restore;
    // The trash item holds just the identifier of its restore command. When that command is no
    // longer found, "restore" is null, the same as for an item that is not being restored.
    if (item.restoring) {
        restore = state.commands.find(*item.restoring);
    }
    return Json{
        {"id", item.id},
        {"path", item.path},
        {"name", item.name},
        {"isFolder", item.isFolder},
        {"sizeBytes", item.sizeBytes},
        {"trashedAs", item.trashedAs ? Json(*item.trashedAs) : Json(nullptr)},
        {"deletedAt", isoTime(item.deletedAt)},
        {"restore", restore ? commandJson(*restore, state) : Json(nullptr)},
    };
}

Json eventJson(const DeviceEvent& event) {
    return Json{{"id", event.id}, {"at", isoTime(event.at)}, {"kind", event.kind}, {"text", event.text}};
}

// Progress is counted at the end that matters for the direction. From a device it is what has been
// staged; otherwise it is what has been sent on, so 300 bytes staged and 100 sent show as 100. The
// hash stays null until staging is done, because before that it would not cover the whole file.
Json transferJson(const Transfer& transfer) {
    return Json{
        {"id", transfer.id},
        {"deviceId", transfer.deviceId},
        {"direction", directionName(transfer.direction)},
        {"path", transfer.path},
        {"folder", transfer.folder},
        {"name", transfer.name},
        {"totalBytes", transfer.totalBytes},
        {"chunkSize", transfer.chunkSize},
        {"transferredBytes",
         transfer.direction == Direction::fromDevice ? transfer.stagedBytes : transfer.sentBytes},
        {"stagedBytes", transfer.stagedBytes},
        {"state", stateName(transfer.state)},
        {"error", transfer.error ? Json(*transfer.error) : Json(nullptr)},
        {"sha256", transfer.stagingDone ? Json(transfer.sha256) : Json(nullptr)},
        {"commandId", transfer.commandId ? Json(*transfer.commandId) : Json(nullptr)},
        {"createdAt", isoTime(transfer.createdAt)},
    };
}

} // namespace pellomar::devserver
