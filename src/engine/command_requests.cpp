#include "engine/command_requests.h"

#include "core/agent_model.h"
#include "core/payload.h"
#include "files/path_rules.h"

#include <algorithm>

namespace quillbox {

ListRequest ListRequest::read(const Json& payload, const Sandbox& sandbox) {
    ListRequest request;
    const QString path = payload::requiredText(payload, "path");
    if (path != QLatin1String("*")) {
        request.path = sandbox.resolve(path);
    }
    request.recursive = payload::isTrue(payload, "recursive");
    return request;
}

ThumbnailsRequest ThumbnailsRequest::read(const Json& payload) {
    ThumbnailsRequest request;
    if (const Json* paths = payload::optionalArray(payload, "paths")) {
        for (const Json& item : *paths) {
            if (item.is_string() && request.paths.size() < maxPaths) {
                request.paths.append(fromUtf8(item.get_ref<const std::string&>()));
            }
        }
    }
    const std::int64_t size = payload::optionalInteger(payload, "size").value_or(defaultSize);
    request.size = static_cast<int>(std::clamp<std::int64_t>(size, smallestSize, largestSize));
    return request;
}

PathRequest PathRequest::read(const Json& payload, const Sandbox& sandbox) {
    return {sandbox.resolve(payload::requiredText(payload, "path"))};
}

PathRequest PathRequest::readChild(const Json& payload, const Sandbox& sandbox) {
    return {sandbox.resolveChild(payload::requiredText(payload, "path"))};
}

RenameRequest RenameRequest::read(const Json& payload, const Sandbox& sandbox) {
    SandboxedPath source = sandbox.resolveChild(payload::requiredText(payload, "path"));
    QString newName = payload::requiredText(payload, "newName");
    if (!isPlainName(newName)) {
        throw CommandFailure(QStringLiteral("Invalid name: ") + newName);
    }
    const PathRules& rules = sandbox.rules();
    SandboxedPath target = sandbox.resolveChild(rules.join(rules.dirname(source.path()), newName));
    return {std::move(source), std::move(target), std::move(newName)};
}

FromToRequest FromToRequest::readMove(const Json& payload, const Sandbox& sandbox) {
    SandboxedPath from = sandbox.resolveChild(payload::requiredText(payload, "from"));
    SandboxedPath to = sandbox.resolveChild(payload::requiredText(payload, "to"));
    return {std::move(from), std::move(to)};
}

FromToRequest FromToRequest::readCopy(const Json& payload, const Sandbox& sandbox) {
    SandboxedPath from = sandbox.resolve(payload::requiredText(payload, "from"));
    SandboxedPath to = sandbox.resolveChild(payload::requiredText(payload, "to"));
    return {std::move(from), std::move(to)};
}

RestoreRequest RestoreRequest::read(const Json& payload, const Sandbox& sandbox) {
    std::optional<QString> trashedAs = payload::textIfAny(payload, "trashedAs");
    SandboxedPath path = sandbox.resolveChild(payload::requiredText(payload, "path"));
    return {std::move(path), std::move(trashedAs)};
}

} // namespace quillbox
