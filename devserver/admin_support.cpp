/*
 * Puts a shared check in front of the admin routes and turns request parts into values their
 * handlers can use. adminRoute wraps a handler so that guardAdmin runs first on each call. The
 * helpers refuse a request by throwing HttpError instead of writing a response, so a handler can
 * use what they return without testing it.
 */
#include "devserver/admin_support.h"

namespace pellomar::devserver {

namespace {

// Strips the port: "localhost:8080" gives "localhost" and "[::1]:8080" gives "::1". Brackets are
// handled first, because the last colon inside an IPv6 address does not start a port. An opening
// bracket without a closing one leaves the text unchanged.
std::string hostName(const std::string& hostHeader) {
    if (!hostHeader.empty() && hostHeader.front() == '[') {
        const auto end = hostHeader.find(']');
        return end == std::string::npos ? hostHeader : hostHeader.substr(1, end - 1);
    }
    const auto colon = hostHeader.rfind(':');
    return colon == std::string::npos ? hostHeader : hostHeader.substr(0, colon);
}

} // namespace

void guardAdmin(const ServerState& state, const httplib::Request& request) {
    const std::string host = request.get_header_value("Host");
    if (request.has_header("Origin") && request.get_header_value("Origin") != "http://" + host) {
        throw HttpError(403, "Cross-origin requests to the admin API are refused");
    }
    if (state.loopback && !isLoopbackHost(hostName(host))) {
        throw HttpError(403, "The admin API answers only at a loopback address");
    }
}

Json adminBody(const httplib::Request& request) {
    if (request.body.empty()) {
        return Json::object();
    }
    // A prefix test, so that "application/json; charset=utf-8" passes too.
    if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        throw HttpError(415, "Send JSON with the content type application/json");
    }
    return requireObject(parseBody(request), "the body");
}

Device requireDevice(const ServerState& state, const std::string& deviceId) {
    const auto device = state.devices.find(deviceId);
    if (!device) {
        throw HttpError(404, "Unknown device: " + deviceId);
    }
    return *device;
}

Device requireActiveDevice(const ServerState& state, const std::string& deviceId) {
    Device device = requireDevice(state, deviceId);
    if (device.revoked) {
        throw HttpError(409, "This device was revoked; pair it again first");
    }
    return device;
}

Milliseconds adminWait(const ServerState& state, const httplib::Request& request) {
    return heldWait(state, queryInteger(request, "wait").value_or(0));
}

httplib::Server::Handler adminRoute(ServerState& state, AdminHandler handler) {
    return route(
        state,
        [&state, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
            // Must stay ahead of the handler: the exception it throws is what keeps a refused
            // request from changing any state.
            guardAdmin(state, request);
            handler(request, response);
        },
        /*faultable=*/false);
}

} // namespace pellomar::devserver
