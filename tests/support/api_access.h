#pragma once

#include "server/api.h"

namespace quillbox {

// What tests reach beneath the API's endpoints: the request routine, and the client with the
// addresses it is given, for calls with their own headers and bodies.
struct AgentApiAccess {
    static QCoro::Task<std::optional<Json>> request(AgentApi& api, QByteArray method, QString path,
                                                    std::optional<Json> body, CallLimits call = {}) {
        return api._request(std::move(method), std::move(path), std::move(body), call);
    }
    static HttpClient& http(AgentApi& api) { return api.http_; }
    static QUrl url(const AgentApi& api, const QString& path) { return api._url(path); }
};

} // namespace quillbox
