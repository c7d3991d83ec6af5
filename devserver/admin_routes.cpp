// The admin JSON API under /api/admin/, for tests, scripts and the dashboard page: pairing codes,
// devices, commands and their outcomes, the index, the trash lists, transfers and fault injection.
#include "devserver/admin_support.h"
#include "devserver/bookkeeping.h"

namespace pellomar::devserver {

namespace {

// Applies to the search branch of the index route only. It is sent back as "limit", so a client
// can tell how many entries a truncated answer was cut to.
constexpr std::size_t searchLimit = 200;

// Handlers here report a failure by throwing HttpError, not by filling in the response, so each
// check has to stand before the first change of state it guards.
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
                    // Gives the expiry both as a point in time and as the full lifetime in
                    // seconds; the second lets a client count down without its clock agreeing with
                    // the server's. The conversion to seconds compiles only while the lifetime's
                    // type converts to them without loss.
                    sendJson(response,
                             Json{{"code", issued.code},
                                  {"expiresAt", isoTime(issued.expiresAt)},
                                  {"expiresInSeconds", std::chrono::seconds(PairingCodes::lifetime).count()}},
                             201);
                }));

    // What became of a code: the connect dialog learns from it which device (if any) used its code.
    server.Get(R"(/api/admin/pairing-codes/([^/]+))",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const std::string code = request.matches[1];
                   const auto status = state.pairing.status(code, std::chrono::system_clock::now());
                   if (!status) {
                       throw HttpError(404, "Unknown pairing code");
                   }
                   // A code can name a device that is no longer found, for example after the
                   // DELETE route below removed it. The state is still reported then, with
                   // "device" as null.
                   const auto device =
                       status->deviceId ? state.devices.find(*status->deviceId) : std::nullopt;
                   // Indexed by the numeric value of the state, so the order must follow the
                   // enumerators of the status type. A state added there needs a name here too, or
                   // the lookup reads past the end.
                   static constexpr const char* names[] = {"waiting", "used", "expired"};
                   sendJson(response, Json{{"state", names[static_cast<int>(status->state)]},
                                           {"expiresAt", isoTime(status->expiresAt)},
                                           {"device", device ? deviceJson(*device, state) : Json(nullptr)}});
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
                    // Called only for its check; the returned device is dropped because the revoke
                    // below makes it out of date.
                    requireDevice(state, deviceId);
                    // Revoking comes before the cancels. The other way round, a command queued
                    // between the two steps would miss the cancel and stay queued for a revoked
                    // device.
                    state.devices.revoke(deviceId);
                    const auto now = std::chrono::system_clock::now();
                    state.transfers.cancelAll(deviceId, "The device was revoked");
                    state.commands.cancelAll(deviceId, "The device was revoked", now);
                    // Follows both cancels, so that whoever is woken and looks again finds the
                    // work already canceled.
                    state.commands.wake();
                    state.activity.add(deviceId, "unpaired", "Unpaired from the dashboard", now);
                    // Looks the device up again so that the answer shows it as revoked.
                    sendJson(response, deviceJson(requireDevice(state, deviceId), state));
                }));

    // Removes a device that is offline or unpaired, with everything the server keeps of it.
    server.Delete(
        R"(/api/admin/devices/([^/]+))", adminRoute(state, [&state](const auto& request, auto& response) {
            // Held by value, because its id and name are still needed after the record has been
            // removed from the store.
            const Device device = requireDevice(state, request.matches[1]);
            const auto now = std::chrono::system_clock::now();
            // Checked before anything is touched, so a refused removal leaves the device and its
            // data as they were.
            if (presenceOf(device, state) == Presence::online) {
                throw HttpError(409, device.name + " is online. Unpair it first, or remove it once it "
                                                   "is offline.");
            }
            // The order matters: the device goes first, then its open work is canceled and waiters
            // are woken, and only then are the commands forgotten. Forgetting them earlier would
            // leave cancelAll nothing to cancel. The index, trash and events are keyed by the same
            // id and go last.
            state.devices.remove(device.id);
            state.transfers.cancelAll(device.id, "The device was removed");
            state.commands.cancelAll(device.id, "The device was removed", now);
            state.commands.wake();
            state.commands.forget(device.id);
            state.index.drop(device.id);
            state.trash.forget(device.id);
            state.activity.forget(device.id);
            sendJson(response, Json{{"removed", device.id}});
        }));

    server.Get(R"(/api/admin/devices/([^/]+)/events)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   // Looking the device up first keeps an unknown id apart from a known device
                   // that simply has no events, which gets an empty list.
                   const Device device = requireDevice(state, request.matches[1]);
                   Json events = Json::array();
                   for (const DeviceEvent& event : state.activity.forDevice(device.id)) {
                       events.push_back(eventJson(event));
                   }
                   sendJson(response, Json{{"events", events}});
               }));
}

void addCommandRoutes(httplib::Server& server, ServerState& state) {
    server.Post(
        R"(/api/admin/devices/([^/]+)/commands)",
        adminRoute(state, [&state](const auto& request, auto& response) {
            // Queuing asks for an active device, while the listing route below uses requireDevice,
            // which the revoke route also relies on after unpairing. So the history of an unpaired
            // device stays readable.
            const Device device = requireActiveDevice(state, request.matches[1]);
            const Json body = adminBody(request);
            const std::string type = requireString(body, "type");
            if (type.empty()) {
                badMember("type", "a non-empty string");
            }
            Json payload = Json::object();
            // A missing payload and an explicit null both queue an empty object, so {"type": "x"}
            // and {"type": "x", "payload": null} mean the same. Another non-object, such as [1],
            // is refused before anything is queued.
            if (const auto it = body.find("payload"); it != body.end() && !it->is_null()) {
                if (!it->is_object()) {
                    badMember("payload", "an object");
                }
                payload = *it;
            }
            // What a delete removes, for the trash list once it has.
            Json subject = nullptr;
            if (type == "delete" && payload.contains("path") && payload.at("path").is_string()) {
                // Taken now, while the entry can still be in the index. A path the index doesn't
                // know leaves the subject null, and the delete is queued all the same.
                subject =
                    state.index.entry(device.id, payload.at("path").get<std::string>()).value_or(nullptr);
            }
            // The payload is moved into the queue here, so code that reads it, like the subject
            // lookup above, must come earlier.
            const Command command =
                state.commands.enqueue(device.id, type, std::move(payload), std::nullopt,
                                       std::chrono::system_clock::now(), std::move(subject));
            sendJson(response, commandJson(command, state), 201);
        }));

    server.Get(R"(/api/admin/devices/([^/]+)/commands)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const Device device = requireDevice(state, request.matches[1]);
                   Json commands = Json::array();
                   for (const Command& command : state.commands.forDevice(device.id)) {
                       commands.push_back(commandJson(command, state));
                   }
                   sendJson(response, Json{{"commands", commands}});
               }));

    server.Get(R"(/api/admin/commands/([^/]+))",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const std::string commandId = request.matches[1];
                   // Without a positive wait the command is looked up once and returned in
                   // whatever state it has. With one, waitFinished blocks inside the handler,
                   // which keeps an httplib worker thread busy for that time.
                   const Milliseconds wait = adminWait(state, request);
                   const auto command = wait.count() > 0 ? state.commands.waitFinished(commandId, wait)
                                                         : state.commands.find(commandId);
                   if (!command) {
                       throw HttpError(404, "Unknown command: " + commandId);
                   }
                   sendJson(response, commandJson(*command, state));
               }));

    server.Post(R"(/api/admin/commands/([^/]+)/cancel)",
                adminRoute(state, [&state](const auto& request, auto& response) {
                    const std::string commandId = request.matches[1];
                    const auto [outcome, command] =
                        state.commands.cancel(commandId, std::chrono::system_clock::now());
                    // Only the canceled outcome gets past this switch, and the code below
                    // dereferences the command on the strength of that. There is no default, so a
                    // new outcome without its own case would fall through and be treated as
                    // canceled.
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
                    // Reached only once the command itself is canceled; a refused cancel leaves
                    // the transfer running.
                    if (command->transferId) {
                        state.transfers.cancel(*command->transferId, "Transfer was canceled");
                    }
                    sendJson(response, commandJson(*command, state));
                }));
}

void addIndexRoutes(httplib::Server& server, ServerState& state) {
    server.Get(R"(/api/admin/devices/([^/]+)/index)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const Device device = requireDevice(state, request.matches[1]);
                   // The filters are tried in the order path, search, parent, roots, and the first
                   // one present wins: with both path and search given, search is ignored. A path
                   // answers with a single "entry", the others with "count" and "entries".
                   if (const auto path = queryText(request, "path")) {
                       const auto entry = state.index.entry(device.id, *path);
                       if (!entry) {
                           throw HttpError(404, "Not in the index: " + *path);
                       }
                       sendJson(response, Json{{"entry", *entry}});
                       return;
                   }
                   if (const auto text = queryText(request, "search")) {
                       // The count sent is the number of entries in this answer, not of all
                       // matches; "truncated" tells whether the limit cut the list.
                       const IndexStore::Found found = state.index.search(device.id, *text, searchLimit);
                       sendJson(response, Json{{"count", found.entries.size()},
                                               {"entries", found.entries},
                                               {"truncated", found.truncated},
                                               {"limit", searchLimit}});
                       return;
                   }
                   std::vector<Json> entries;
                   // For roots only the presence of the parameter matters, as its value is not
                   // read: roots=0 selects the roots too. With no filter the whole index of the
                   // device is sent, without a limit.
                   if (const auto parent = queryText(request, "parent")) {
                       entries = state.index.children(device.id, *parent);
                   } else if (queryText(request, "roots")) {
                       entries = state.index.roots(device.id);
                   } else {
                       entries = state.index.all(device.id);
                   }
                   sendJson(response, Json{{"count", entries.size()}, {"entries", entries}});
               }));
}

void addTrashRoutes(httplib::Server& server, ServerState& state) {
    server.Get(R"(/api/admin/devices/([^/]+)/trash)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   const Device device = requireDevice(state, request.matches[1]);
                   Json items = Json::array();
                   for (const TrashItem& item : trashStillThere(state, device.id)) {
                       items.push_back(trashItemJson(item, state));
                   }
                   sendJson(response, Json{{"items", items}});
               }));

    // Queues a restore of the item; the item leaves the list once the device has brought it back.
    server.Post(R"(/api/admin/devices/([^/]+)/trash/([^/]+)/restore)",
                adminRoute(state, [&state](const auto& request, auto& response) {
                    const Device device = requireActiveDevice(state, request.matches[1]);
                    const auto item = state.trash.find(request.matches[2]);
                    if (!item || item->deviceId != device.id) {
                        throw HttpError(404, "Not in the trash of " + device.name + ": " +
                                                 std::string(request.matches[2]));
                    }
                    if (item->restoring) {
                        if (const auto running = state.commands.find(*item->restoring);
                            running && !running->finished()) {
                            throw HttpError(409, item->name + " is being restored already");
                        }
                    }
                    Json payload = {{"path", item->path}};
                    if (item->trashedAs) {
                        payload["trashedAs"] = *item->trashedAs;
                    }
                    const Command command = state.commands.enqueue(
                        device.id, "restore", std::move(payload), std::nullopt,
                        std::chrono::system_clock::now(), Json{{"trashItem", item->id}});
                    state.trash.setRestoring(item->id, command.id);
                    sendJson(response, commandJson(command, state), 201);
                }));
}

void addFaultRoutes(httplib::Server& server, ServerState& state) {
    server.Post("/api/admin/faults", adminRoute(state, [&state](const auto& request, auto& response) {
                    // Parsing comes first, so a body that fails to parse adds no fault. The answer
                    // is built from what add returns, not from the request.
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
                      // Answers in the same shape as the GET route, with the list now empty.
                      sendJson(response, Json{{"faults", Json::array()}});
                  }));
}

} // namespace

// The handlers keep a reference to the state, so it must outlive the server. In the patterns
// registered here an id is [^/]+ and httplib matches the whole path, so a device's route doesn't
// catch its events or commands, and the groups can be added in another order.
void addAdminRoutes(httplib::Server& server, ServerState& state) {
    addDeviceRoutes(server, state);
    addCommandRoutes(server, state);
    addIndexRoutes(server, state);
    addTrashRoutes(server, state);
    addAdminTransferRoutes(server, state);
    addFaultRoutes(server, state);
}

} // namespace pellomar::devserver
