#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillbox::test {

// One request as a scripted test server received it.
struct RecordedRequest {
    std::string method;
    std::string path;                                // without the query
    std::string query;                               // the raw query text, without '?'
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;
    std::chrono::steady_clock::time_point at;

    std::string header(const std::string& lowerCaseName) const;
    bool hasHeader(const std::string& lowerCaseName) const;
    std::string param(const std::string& name) const; // a query parameter's raw value
    nlohmann::ordered_json json() const;              // the body parsed; throws when it is no JSON
};

// What the scripted test servers share: routes from a method and a path pattern (a regular
// expression matched against the whole path) to handlers, later routes winning, and every request
// as it came. Safe to use from the servers' threads and the test's at once.
template <typename Handler> class ScriptedRoutes {
public:
    void on(const std::string& method, const std::string& pathPattern, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_.push_back({method, std::regex(pathPattern), std::move(handler)});
    }

    // The handler of the newest route that matches; empty for none.
    Handler find(const RecordedRequest& request) const {
        std::lock_guard lock(mutex_);
        for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
            if (it->method == request.method && std::regex_match(request.path, it->pattern)) {
                return it->handler;
            }
        }
        return {};
    }

    void record(RecordedRequest request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& pathPattern) const {
        const std::regex pattern(pathPattern);
        std::vector<RecordedRequest> matching;
        std::lock_guard lock(mutex_);
        for (const RecordedRequest& request : requests_) {
            if (request.method == method && std::regex_match(request.path, pattern)) {
                matching.push_back(request);
            }
        }
        return matching;
    }
    size_t count(const std::string& method, const std::string& pathPattern) const {
        return requests(method, pathPattern).size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    // A function giving the answers one after the other, the last one again once they are used up.
    template <typename Answer> static std::function<Answer()> sequence(std::vector<Answer> answers) {
        if (answers.empty()) {
            throw std::invalid_argument("scripted server: a script needs at least one answer");
        }
        auto state = std::make_shared<std::pair<std::mutex, std::vector<Answer>>>();
        state->second = std::move(answers);
        auto next = std::make_shared<size_t>(0);
        return [state, next] {
            std::lock_guard lock(state->first);
            const size_t index = std::min(*next, state->second.size() - 1);
            ++*next;
            return state->second[index];
        };
    }

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    mutable std::mutex mutex_;
    std::vector<Route> routes_;
    std::vector<RecordedRequest> requests_;
};

} // namespace quillbox::test
