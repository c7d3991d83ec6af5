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

// The wire forms of the admin API.
Json deviceJson(const Device& device, const ServerState& state);
Json commandJson(const Command& command);
Json transferJson(const Transfer& transfer);

void addAgentRoutes(httplib::Server& server, ServerState& state);
void addAdminRoutes(httplib::Server& server, ServerState& state);
void addWebRoutes(httplib::Server& server, ServerState& state);

} // namespace pellomar::devserver
