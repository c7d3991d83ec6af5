// The transfers of the admin API: files fetched from a device, files relayed to it, their
// progress, contents and cancellation.
#include "devserver/admin_support.h"

#include <fstream>

namespace pellomar::devserver {

namespace {

// 64 << 20 is 67108864, the number that chunkSizeFrom spells out in its error text; change both
// together.
constexpr std::int64_t maxChunkSize = 64 << 20;

// Falls back to the server's configured chunk size when the request gives none. The range check
// comes after the fallback, so a configured size outside 1 to maxChunkSize is refused just like a
// requested one.
std::int64_t chunkSizeFrom(const ServerState& state, std::optional<std::int64_t> given) {
    const std::int64_t size = given.value_or(state.options.chunkSize);
    if (size < 1 || size > maxChunkSize) {
        badMember("chunkSize", "a number of bytes from 1 to 67108864");
    }
    return size;
}

// A file name for a Content-Disposition header: an ASCII fallback and the exact UTF-8 name.
std::string attachment(const std::string& name) {
    // Both forms are built byte by byte, not character by character. For "é.txt", whose first
    // letter is the bytes C3 A9, the fallback becomes "__.txt" and the encoded name "%C3%A9.txt".
    std::string fallback;
    std::string encoded;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        // Quotes and backslashes would end or escape the quoted string, and control bytes such as
        // line breaks would break the header, so each becomes an underscore.
        fallback.push_back(c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? static_cast<char>(c) : '_');
        // c is unsigned on purpose: std::isalnum is undefined for negative values, and the shift
        // and mask below need 0 to 255 to index hex.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += '%';
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 0x0f]);
        }
    }
    // Only an empty name leads here, since every byte of the name adds one character to the
    // fallback.
    if (fallback.empty()) {
        fallback = "download";
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// A file name that the device may create in a folder: no separators, not "." or "..", and not one
// of the agent's own names.
void checkFileName(const std::string& name) {
    // Both separators are refused whatever the device's platform, because the name is joined to a
    // folder over there and not on this server. An empty name, which is also what a missing "name"
    // parameter turns into, fails here as well.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw HttpError(400, "Invalid file name: " + name);
    }
    // Matches the beginning only: ".quillbox-tmp" is refused, while "notes.quillbox" is accepted.
    if (name.rfind(".quillbox", 0) == 0) {
        throw HttpError(400, "Names that begin with .quillbox are reserved for Quillbox: " + name);
    }
}

// Writes commandId into the JSON itself, because a caller may pass a Transfer copied before
// setCommand linked the two, as the download route does.
Json transferAndCommand(const Transfer& transfer, const Command& command, const ServerState& state) {
    Json json = {{"transfer", transferJson(transfer)}, {"command", commandJson(command, state)}};
    json["transfer"]["commandId"] = command.id;
    return json;
}

} // namespace

// Registers the transfer routes on the server. The handlers keep a reference to state, so it must
// outlive the server. Both creating routes follow one order: create the transfer, enqueue a
// command that carries its id, then store the command's id in the transfer, which the cancel route
// later reads to stop both.
void addAdminTransferRoutes(httplib::Server& server, ServerState& state) {
    // A file of the device, fetched to the server ("transfer_send").
    server.Post(R"(/api/admin/devices/([^/]+)/downloads)",
                adminRoute(state, [&state](const auto& request, auto& response) {
                    const Device device = requireActiveDevice(state, request.matches[1]);
                    const Json body = adminBody(request);
                    const std::string path = requireString(body, "path");
                    std::optional<std::int64_t> totalBytes = optionalInteger(body, "totalBytes");
                    // A size given in the body skips the index, so a file that is not indexed can
                    // still be fetched. Without it the index must know the path, and the entry
                    // must be a file, because its sizeBytes becomes the length of the transfer.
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
                    // Checked after both sources meet, so it covers a size from the body and one
                    // from the index. Zero is allowed: an empty file is a valid transfer.
                    if (*totalBytes < 0) {
                        badMember("totalBytes", "a number of bytes, 0 or more");
                    }
                    const std::int64_t chunkSize = chunkSizeFrom(state, optionalInteger(body, "chunkSize"));
                    const auto now = std::chrono::system_clock::now();
                    const Transfer transfer =
                        state.transfers.createFromDevice(device.id, path, *totalBytes, chunkSize, now);
                    // The payload repeats the sizes stored in the transfer, so the device cuts the
                    // file by the same numbers that the server expects. The transfer has to exist
                    // first, since its id goes into the payload.
                    const Command command = state.commands.enqueue(device.id, "transfer_send",
                                                                   Json{{"transferId", transfer.id},
                                                                        {"totalBytes", transfer.totalBytes},
                                                                        {"chunkSize", transfer.chunkSize},
                                                                        {"path", path}},
                                                                   transfer.id, now);
                    state.transfers.setCommand(transfer.id, command.id);
                    sendJson(response, transferAndCommand(transfer, command, state), 201);
                }));

    // A file from the browser, relayed to the device ("transfer_receive"). The command is queued at
    // once; the device fetches bytes as they arrive.
    server.Post(R"(/api/admin/devices/([^/]+)/uploads)", [&state](const httplib::Request& request,
                                                                  httplib::Response& response,
                                                                  const httplib::ContentReader& reader) {
        // This handler also takes a ContentReader, which AdminHandler has no room for, so it
        // cannot go through adminRoute. It therefore has to set the cache header, call guardAdmin
        // and turn exceptions into responses itself; a change to how adminRoute does these things
        // must be repeated here.
        response.set_header("cache-control", "no-store");
        try {
            guardAdmin(state, request);
            const Device device = requireActiveDevice(state, request.matches[1]);
            // The folder, name and chunk size come from the query, because the request body is the
            // file itself. All of them are checked before the body is read or a transfer exists,
            // so a refused request leaves nothing behind.
            const auto folder = queryText(request, "folder");
            if (!folder || folder->empty()) {
                badMember("folder", "a non-empty string");
            }
            const std::string name = queryText(request, "name").value_or("");
            checkFileName(name);
            const std::int64_t chunkSize = chunkSizeFrom(state, queryInteger(request, "chunkSize"));
            // The total is needed before the first byte arrives: it is stored in the transfer and
            // sent to the device in the command. A chunked request body does not announce its
            // size, so it is refused.
            if (!request.has_header("Content-Length") || request.has_header("Transfer-Encoding")) {
                throw HttpError(411, "Send the file with a Content-Length");
            }
            // Stays -1 when std::stoll throws, for text that is no number or one too large for the
            // type. The single test below then refuses those cases together with a negative
            // length.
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
            // An empty file has no body to wait for, so reading is skipped and staging ends at
            // once.
            if (totalBytes > 0) {
                // Runs for each piece of the body as it arrives. A false from stage makes the
                // reader stop, so the rest of the file is not taken in once the transfer refuses
                // bytes, for example.
                reader([&](const char* data, size_t length) {
                    return state.transfers.stage(transfer.id, std::string_view(data, length));
                });
            }
            // Called after a complete, an empty and a broken-off upload alike; the reader's own
            // result is not used, and stagingDone below tells which it was.
            state.transfers.endStaging(transfer.id);

            // Looked up again because the local transfer is a copy from before any byte was
            // staged, without the outcome or an error text.
            const Transfer staged = *state.transfers.find(transfer.id);
            if (!staged.stagingDone) {
                // The command was queued before the bytes came in, so a failed upload has to
                // withdraw it, or the device would be left with an order for a file that will not
                // be complete.
                state.commands.cancel(command.id, std::chrono::system_clock::now());
                throw HttpError(400, staged.error.value_or("The upload to the server was interrupted"));
            }
            sendJson(response, transferAndCommand(staged, *state.commands.find(command.id), state), 201);
        } catch (const HttpError& error) {
            sendError(response, error.status(), error.what());
        } catch (const std::exception& error) {
            sendError(response, 500, std::string("Internal error: ") + error.what());
        }
    });

    server.Get(R"(/api/admin/devices/([^/]+)/transfers)",
               adminRoute(state, [&state](const auto& request, auto& response) {
                   // Uses requireDevice and not requireActiveDevice, so the transfers of a revoked
                   // device can still be listed.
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
                   // Two different failures: an unknown id was answered with 404 above, while a
                   // known transfer without content gets 409, which a client can treat as "not
                   // yet" and ask again.
                   const auto path = state.transfers.content(transferId);
                   if (!path) {
                       throw HttpError(409, "The file has not arrived from the device");
                   }
                   // Shared, because the content provider runs after this handler has returned and
                   // is stored in a copyable std::function, which a stream cannot be captured in
                   // by value. The file closes when the last copy of the provider is gone.
                   auto file = std::make_shared<std::ifstream>(*path, std::ios::binary);
                   // A stream does not throw when opening fails. Testing it here still allows a
                   // 500, which is no longer possible once the body has started.
                   if (!*file) {
                       throw HttpError(500, "Could not open the staged file");
                   }
                   // The bytes come from a device: never let the browser render them on this origin.
                   response.set_header("Content-Disposition", attachment(transfer->name));
                   response.set_header("X-Content-Type-Options", "nosniff");
                   response.set_content_provider(
                       static_cast<size_t>(transfer->totalBytes), "application/octet-stream",
                       [file](size_t offset, size_t length, httplib::DataSink& sink) {
                           // Sends at most 65536 bytes per call, whatever length is asked for; the
                           // library calls again with a higher offset until the total is reached.
                           // A file of 100000 bytes takes two calls, of 65536 and 34464 bytes, and
                           // memory use stays flat for large files.
                           std::string buffer(std::min<size_t>(length, 1 << 16), '\0');
                           file->seekg(static_cast<std::streamoff>(offset));
                           file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                           const auto got = file->gcount();
                           // Nothing read means that the file is shorter than the announced length
                           // or cannot be read. Returning false ends the response, where true
                           // would have the library ask for the same offset again.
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
                    // The transfer itself decides whether it can still be canceled, so one that
                    // ends between the lookup and this call is answered with 409 and its command
                    // is left alone.
                    if (!state.transfers.cancel(transferId, "Transfer was canceled")) {
                        throw HttpError(409, "This transfer has already ended");
                    }
                    // The link is optional: a transfer has no command id until setCommand has run.
                    if (transfer->commandId) {
                        state.commands.cancel(*transfer->commandId, std::chrono::system_clock::now());
                    }
                    // Looked up again, since the copy from above still shows the state before the
                    // cancellation.
                    sendJson(response, transferJson(*state.transfers.find(transferId)));
                }));
}

} // namespace pellomar::devserver
