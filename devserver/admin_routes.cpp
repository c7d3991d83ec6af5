// The admin JSON API under /api/admin/, for tests, scripts and the dashboard page: pairing codes,
// devices, commands and their outcomes, the index, transfers and fault injection.
#include "devserver/routes.h"

#include <fstream>

namespace pellomar::devserver {

namespace {

constexpr std::int64_t maxChunkSize = 64 << 20;
constexpr std::size_t searchLimit = 200;

std::string hostName(const std::string& hostHeader) {
    if (!hostHeader.empty() && hostHeader.front() == '[') {
        const auto end = hostHeader.find(']');
        return end == std::string::npos ? hostHeader : hostHeader.substr(1, end - 1);
    }
    const auto colon = hostHeader.rfind(':');
    return colon == std::string::npos ? hostHeader : hostHeader.substr(0, colon);
}

// The admin API drives the user's files, so a web page elsewhere must not reach it through the
// user's browser: cross-origin requests are refused, and on loopback so is any other host name
// (a DNS-rebinding page).
void guard(const ServerState& state, const httplib::Request& request) {
    const std::string host = request.get_header_value("Host");
    if (request.has_header("Origin") && request.get_header_value("Origin") != "http://" + host) {
        throw HttpError(403, "Cross-origin requests to the admin API are refused");
    }
    if (state.loopback && !isLoopbackHost(hostName(host))) {
        throw HttpError(403, "The admin API answers only at a loopback address");
    }
}

// A JSON body; absent counts as {}. A body of another content type is refused, so a plain form
// cannot post to the API.
Json adminBody(const httplib::Request& request) {
    if (request.body.empty()) {
        return Json::object();
    }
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

std::int64_t chunkSizeFrom(const ServerState& state, std::optional<std::int64_t> given) {
    const std::int64_t size = given.value_or(state.options.chunkSize);
    if (size < 1 || size > maxChunkSize) {
        badMember("chunkSize", "a number of bytes from 1 to 67108864");
    }
    return size;
}

Milliseconds adminWait(const ServerState& state, const httplib::Request& request) {
    const std::int64_t seconds = queryInteger(request, "wait").value_or(0);
    if (seconds < 0) {
        throw HttpError(400, "Invalid request: \"wait\" must not be negative");
    }
    return std::min<Milliseconds>(state.options.maxPollWait,
                                  Milliseconds(std::min<std::int64_t>(seconds, 3600) * 1000));
}

// A file name for a Content-Disposition header: an ASCII fallback and the exact UTF-8 name.
std::string attachment(const std::string& name) {
    std::string fallback;
    std::string encoded;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        fallback.push_back(c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '_');
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += '%';
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0f]);
        }
    }
    if (fallback.empty()) {
        fallback = "download";
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// A file name that the device may create in a folder: no separators, not "." or "..", and not one
// of the agent's own names.
void checkFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw HttpError(400, "Invalid file name: " + name);
    }
    if (name.rfind(".quillbox", 0) == 0) {
        throw HttpError(400, "Names that begin with .quillbox are reserved for Quillbox: " + name);
    }
}

Json transferAndCommand(const Transfer& transfer, const Command& command) {
    Json json = {{"transfer", transferJson(transfer)}, {"command", commandJson(command)}};
    json["transfer"]["commandId"] = command.id;
    return json;
}

using AdminHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

httplib::Server::Handler adminRoute(ServerState& state, AdminHandler handler) {
    return route(
        state,
        [&state, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
            guard(state, request);
            handler(request, response);
        },
        /*faultable=*/false);
}

void addDeviceRoutes(httplib::Server& server, ServerState& state) {
    server.Get("/api/admin/server", adminRoute(state, [&state](const auto&, auto& response) {
                   sendJson(response, Json{{"server", "pellomar_devserver"},
                                           {"workspaceName", state.options.workspaceName},
                                           {"leaseMs", state.options.lease.count()},
                                           {"deferDelayMs", state.options.deferDelay.count()},
                                           {"chunkSize", state.options.chunkSize}});
               }));

    server.Post("/api/admin/pairing-codes", adminRoute(state, [&state](const auto& request, auto& response) {
                    adminBody(request);
                    const auto issued = state.pairing.issue(std::chrono::system_clock::now());
                    sendJson(response,
                             Json{{"code", issued.code},
                                  {"expiresAt", isoTime(issued.expiresAt)},
                                  {"expiresInSeconds", std::chrono::seconds(PairingCodes::lifetime).count()}},
                             201);
                }));

    server.Get("/api/admin/devices", adminRoute(state, [&state](const auto&, auto& response) {
                   Json devices = Json::array();
                   for (const Device& device : state.devices.list()) {
                       devices.push_back(deviceJson(device, state));
                   }
                   sendJson(response, Json{{"devices", devices}});
               }));

    server.Get(R"(/api/admin/devices/([^/]+))",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   sendJson(response, deviceJson(requireDevice(state, request.matches[1]), state));
               }));

    server.Post(R"(/api/admin/devices/([^/]+)/revoke)",
                adminRoute(state, [&state](const auto& request, auto& response) {
                    const std::string deviceId = request.matches[1];
                    requireDevice(state, deviceId);
                    state.devices.revoke(deviceId);
                    const auto now = std::chrono::system_clock::now();
                    state.transfers.cancelAll(deviceId, "The device was revoked");
                    state.commands.cancelAll(deviceId, "The device was revoked", now);
                    state.commands.wake();
                    sendJson(response, deviceJson(requireDevice(state, deviceId), state));
                }));
}

void addCommandRoutes(httplib::Server& server, ServerState& state) {
    server.Post(R"(/api/admin/devices/([^/]+)/commands)",
                adminRoute(state, [&state](const auto& request, auto& response) {
                    const Device device = requireActiveDevice(state, request.matches[1]);
                    const Json body = adminBody(request);
                    const std::string type = requireString(body, "type");
                    if (type.empty()) {
                        badMember("type", "a non-empty string");
                    }
                    Json payload = Json::object();
                    if (const auto it = body.find("payload"); it != body.end() && !it->is_null()) {
                        if (!it->is_object()) {
                            badMember("payload", "an object");
                        }
                        payload = *it;
                    }
                    const Command command = state.commands.enqueue(
                        device.id, type, std::move(payload), std::nullopt, std::chrono::system_clock::now());
                    sendJson(response, commandJson(command), 201);
                }));

    server.Get(R"(/api/admin/devices/([^/]+)/commands)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const Device device = requireDevice(state, request.matches[1]);
                   Json commands = Json::array();
                   for (const Command& command : state.commands.forDevice(device.id)) {
                       commands.push_back(commandJson(command));
                   }
                   sendJson(response, Json{{"commands", commands}});
               }));

    server.Get(R"(/api/admin/commands/([^/]+))",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const std::string commandId = request.matches[1];
                   const Milliseconds wait = adminWait(state, request);
                   const auto command = wait.count() > 0 ? state.commands.waitFinished(commandId, wait)
                                                         : state.commands.find(commandId);
                   if (!command) {
                       throw HttpError(404, "Unknown command: " + commandId);
                   }
                   sendJson(response, commandJson(*command));
               }));

    server.Post(R"(/api/admin/commands/([^/]+)/cancel)",
                adminRoute(state, [&state](const auto& request, auto& response) {
                    const std::string commandId = request.matches[1];
                    const auto [outcome, command] =
                        state.commands.cancel(commandId, std::chrono::system_clock::now());
                    switch (outcome) {
                    case CommandQueue::Cancel::unknown:
                        throw HttpError(404, "Unknown command: " + commandId);
                    case CommandQueue::Cancel::alreadyFinished:
                        throw HttpError(409, "This command has already finished");
                    case CommandQueue::Cancel::delivered:
                        throw HttpError(409, "The device already has this command");
                    case CommandQueue::Cancel::canceled:
                        break;
                    }
                    if (command->transferId) {
                        state.transfers.cancel(*command->transferId, "Transfer was canceled");
                    }
                    sendJson(response, commandJson(*command));
                }));
}

void addIndexRoutes(httplib::Server& server, ServerState& state) {
    server.Get(R"(/api/admin/devices/([^/]+)/index)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const Device device = requireDevice(state, request.matches[1]);
                   if (const auto path = queryText(request, "path")) {
                       const auto entry = state.index.entry(device.id, *path);
                       if (!entry) {
                           throw HttpError(404, "Not in the index: " + *path);
                       }
                       sendJson(response, Json{{"entry", *entry}});
                       return;
                   }
                   std::vector<Json> entries;
                   if (const auto parent = queryText(request, "parent")) {
                       entries = state.index.children(device.id, *parent);
                   } else if (queryText(request, "roots")) {
                       entries = state.index.roots(device.id);
                   } else if (const auto text = queryText(request, "search")) {
                       entries = state.index.search(device.id, *text, searchLimit);
                   } else {
                       entries = state.index.all(device.id);
                   }
                   sendJson(response, Json{{"count", entries.size()}, {"entries", entries}});
               }));
}

void addTransferRoutes(httplib::Server& server, ServerState& state) {
    // A file of the device, fetched to the server ("transfer_send").
    server.Post(R"(/api/admin/devices/([^/]+)/downloads)",
                adminRoute(state, [&state](const auto& request, auto& response) {
                    const Device device = requireActiveDevice(state, request.matches[1]);
                    const Json body = adminBody(request);
                    const std::string path = requireString(body, "path");
                    std::optional<std::int64_t> totalBytes = optionalInteger(body, "totalBytes");
                    if (!totalBytes) {
                        const auto entry = state.index.entry(device.id, path);
                        if (!entry) {
                            throw HttpError(404, "Not in the index: " + path);
                        }
                        if (entry->at("isFolder").get<bool>()) {
                            throw HttpError(400, "Only files can be downloaded: " + path);
                        }
                        totalBytes = toInteger(entry->at("sizeBytes"));
                    }
                    if (*totalBytes < 0) {
                        badMember("totalBytes", "a number of bytes, 0 or more");
                    }
                    const std::int64_t chunkSize = chunkSizeFrom(state, optionalInteger(body, "chunkSize"));
                    const auto now = std::chrono::system_clock::now();
                    const Transfer transfer =
                        state.transfers.createFromDevice(device.id, path, *totalBytes, chunkSize, now);
                    const Command command = state.commands.enqueue(device.id, "transfer_send",
                                                                   Json{{"transferId", transfer.id},
                                                                        {"totalBytes", transfer.totalBytes},
                                                                        {"chunkSize", transfer.chunkSize},
                                                                        {"path", path}},
                                                                   transfer.id, now);
                    state.transfers.setCommand(transfer.id, command.id);
                    sendJson(response, transferAndCommand(transfer, command), 201);
                }));

    // A file from the browser, relayed to the device ("transfer_receive"). The command is queued at
    // once; the device fetches bytes as they arrive.
    server.Post(R"(/api/admin/devices/([^/]+)/uploads)", [&state](const httplib::Request& request,
                                                                  httplib::Response& response,
                                                                  const httplib::ContentReader& reader) {
        response.set_header("cache-control", "no-store");
        try {
            guard(state, request);
            const Device device = requireActiveDevice(state, request.matches[1]);
            const auto folder = queryText(request, "folder");
            if (!folder || folder->empty()) {
                badMember("folder", "a non-empty string");
            }
            const std::string name = queryText(request, "name").value_or("");
            checkFileName(name);
            const std::int64_t chunkSize = chunkSizeFrom(state, queryInteger(request, "chunkSize"));
            if (!request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) {
                throw HttpError(411, "Send the file with a Content-Length");
            }
            std::int64_t totalBytes = -1;
            try {
                totalBytes = std::stoll(request.get_header_value("Content-Length"));
            } catch (const std::exception&) {
            }
            if (totalBytes < 0) {
                throw HttpError(400, "Invalid Content-Length");
            }

            const auto now = std::chrono::system_clock::now();
            const Transfer transfer =
                state.transfers.createToDevice(device.id, *folder, name, totalBytes, chunkSize, now);
            const Command command = state.commands.enqueue(device.id, "transfer_receive",
                                                           Json{{"transferId", transfer.id},
                                                                {"totalBytes", transfer.totalBytes},
                                                                {"folder", *folder},
                                                                {"name", name}},
                                                           transfer.id, now);
            state.transfers.setCommand(transfer.id, command.id);
            if (totalBytes > 0) {
                reader([&](const char* data, size_t length) {
                    return state.transfers.stage(transfer.id, std::string_view(data, length));
                });
            }
            state.transfers.endStaging(transfer.id);

            const Transfer staged = *state.transfers.find(transfer.id);
            if (!staged.stagingDone) {
                state.commands.cancel(command.id, std::chrono::system_clock::now());
                throw HttpError(400, staged.error.value_or("The upload to the server was interrupted"));
            }
            sendJson(response, transferAndCommand(staged, *state.commands.find(command.id)), 201);
        } catch (const HttpError& error) {
            sendError(response, error.status(), error.what());
        } catch (const std::exception& error) {
            sendError(response, 500, std::string("Internal error: ") + error.what());
        }
    });

    server.Get(R"(/api/admin/devices/([^/]+)/transfers)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const Device device = requireDevice(state, request.matches[1]);
                   Json transfers = Json::array();
                   for (const Transfer& transfer : state.transfers.forDevice(device.id)) {
                       transfers.push_back(transferJson(transfer));
                   }
                   sendJson(response, Json{{"transfers", transfers}});
               }));

    server.Get(R"(/api/admin/transfers/([^/]+))",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const auto transfer = state.transfers.find(request.matches[1]);
                   if (!transfer) {
                       throw HttpError(404, "Unknown transfer: " + std::string(request.matches[1]));
                   }
                   sendJson(response, transferJson(*transfer));
               }));

    server.Get(R"(/api/admin/transfers/([^/]+)/content)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const std::string transferId = request.matches[1];
                   const auto transfer = state.transfers.find(transferId);
                   if (!transfer) {
                       throw HttpError(404, "Unknown transfer: " + transferId);
                   }
                   const auto path = state.transfers.content(transferId);
                   if (!path) {
                       throw HttpError(409, "The file has not arrived from the device");
                   }
                   auto file = std::make_shared<std::ifstream>(*path, std::ios::binary);
                   if (!*file) {
                       throw HttpError(500, "Could not open the staged file");
                   }
                   // The bytes come from a device: never let the browser render them on this origin.
                   response.set_header("Content-Disposition", attachment(transfer->name));
                   response.set_header("X-Content-Type-Options", "nosniff");
                   response.set_content_provider(
                       static_cast<size_t>(transfer->totalBytes), "application/octet-stream",
                       [file](size_t offset, size_t length, httplib::DataSink& sink) {
                           std::string buffer(std::min<size_t>(length, 1 << 16), '\0');
                           file->seekg(static_cast<std::streamoff>(offset));
                           file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                           const auto got = file->gcount();
                           if (got <= 0) {
                               return false;
                           }
                           sink.write(buffer.data(), static_cast<size_t>(got));
                           return true;
                       });
               }));

    server.Post(R"(/api/admin/transfers/([^/]+)/cancel)",
                adminRoute(state, [&state](const auto& request, auto& response) {
                    const std::string transferId = request.matches[1];
                    const auto transfer = state.transfers.find(transferId);
                    if (!transfer) {
                        throw HttpError(404, "Unknown transfer: " + transferId);
                    }
                    if (!state.transfers.cancel(transferId, "Transfer was canceled")) {
                        throw HttpError(409, "This transfer has already ended");
                    }
                    if (transfer->commandId) {
                        state.commands.cancel(*transfer->commandId, std::chrono::system_clock::now());
                    }
                    sendJson(response, transferJson(*state.transfers.find(transferId)));
                }));
}

void addFaultRoutes(httplib::Server& server, ServerState& state) {
    server.Post("/api/admin/faults", adminRoute(state, [&state](const auto& request, auto& response) {
                    sendJson(response, state.faults.add(Fault::parse(adminBody(request))).toJson(), 201);
                }));
    server.Get("/api/admin/faults", adminRoute(state, [&state](const auto&, auto& response) {
                   Json faults = Json::array();
                   for (const Fault& fault : state.faults.list()) {
                       faults.push_back(fault.toJson());
                   }
                   sendJson(response, Json{{"faults", faults}});
               }));
    server.Delete("/api/admin/faults", adminRoute(state, [&state](const auto&, auto& response) {
                      state.faults.clear();
                      sendJson(response, Json{{"faults", Json::array()}});
                  }));
}

} // namespace

void addAdminRoutes(httplib::Server& server, ServerState& state) {
    addDeviceRoutes(server, state);
    addCommandRoutes(server, state);
    addIndexRoutes(server, state);
    addTransferRoutes(server, state);
    addFaultRoutes(server, state);
}

} // namespace pellomar::devserver
