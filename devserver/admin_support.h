#pragma once

#include "devserver/routes.h"

namespace pellomar::devserver {

// The admin API drives the user's files, so a web page elsewhere must not reach it through the
// user's browser: cross-origin requests are refused, and on loopback so is any other host name
// (a DNS-rebinding page).
void guardAdmin(const ServerState& state, const httplib::Request& request);

// A JSON body; absent counts as {}. A body of another content type is refused, so a plain form
// cannot post to the API.
Json adminBody(const httplib::Request& request);

Device requireDevice(const ServerState& state, const std::string& deviceId);
// A device that is still paired.
Device requireActiveDevice(const ServerState& state, const std::string& deviceId);
// The `wait` query parameter, capped by the server's longest hold.
Milliseconds adminWait(const ServerState& state, const httplib::Request& request);

using AdminHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// An admin route: guarded, never faulted.
httplib::Server::Handler adminRoute(ServerState& state, AdminHandler handler);

void addAdminTransferRoutes(httplib::Server& server, ServerState& state);

} // namespace pellomar::devserver
