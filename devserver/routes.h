#pragma once

#include "devserver/server_state.h"

#include <functional>
#include <httplib.h>

namespace pellomar::devserver {

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// A route's handler: an HttpError becomes its status with {"error": message}, any other failure a
// 500. With `faultable`, an injected fault for the path comes first.
httplib::Server::Handler route(ServerState& state, RouteHandler handler, bool faultable);

void sendJson(httplib::Response& response, const Json& value, int status = 200);
void sendError(httplib::Response& response, int status, const std::string& message);
// Fills the body of error answers that have none (unknown paths, for example).
void fillEmptyError(const httplib::Request& request, httplib::Response& response);

// The request body as JSON; 400 when it is empty or not JSON.
Json parseBody(const httplib::Request& request);
// A query parameter as a whole number; 400 when it is there but not one.
std::optional<std::int64_t> queryInteger(const httplib::Request& request, const char* name);
std::optional<std::string> queryText(const httplib::Request& request, const char* name);
// How long to hold a request that asked to wait `seconds`: at most the server's longest hold; 400
// when negative.
Milliseconds heldWait(const ServerState& state, std::int64_t seconds);

// Whether the device is there. An agent holds a long poll all the time and starts the next one as
// soon as one ends; while it runs a command it heartbeats instead. So a device is online while it
// holds a poll, for a short while after its latest request, and while it runs commands that it was
// given until a heartbeat is overdue.
Presence presenceOf(const Device& device, const ServerState& state);

// The wire forms of the admin API.
Json deviceJson(const Device& device, const ServerState& state);
// With `waitingFor`: why an unfinished command has not run yet, when the server can tell.
Json commandJson(const Command& command, const ServerState& state);
Json transferJson(const Transfer& transfer);
Json trashItemJson(const TrashItem& item, const ServerState& state);
Json eventJson(const DeviceEvent& event);

void addAgentRoutes(httplib::Server& server, ServerState& state);
void addAdminRoutes(httplib::Server& server, ServerState& state);
void addWebRoutes(httplib::Server& server, ServerState& state);

} // namespace pellomar::devserver
