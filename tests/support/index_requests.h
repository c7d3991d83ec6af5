#pragma once

#include "core/json.h"
#include "support/test_server.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace quillbox::test {

// Every entry path of every index request the server received, relative to `base` ("." for
// `base` itself), sorted.
inline QStringList indexedPaths(const TestServer& server, const QString& base) {
    QStringList paths;
    for (const auto& request : server.requests("POST", "/api/agent/index")) {
        const Json body = request.json();
        for (const Json& entry : body["entries"]) {
            paths.append(QDir(base).relativeFilePath(fromUtf8(entry["path"].get<std::string>())));
        }
    }
    paths.sort();
    return paths;
}

} // namespace quillbox::test
