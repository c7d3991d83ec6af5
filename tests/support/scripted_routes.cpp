/*
 * Reads single values out of one recorded request: headers by their stored lower-case name, query
 * parameters from the raw text, and the body parsed afresh on each call.
 */
#include "support/scripted_routes.h"

namespace quillbox::test {

std::string RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return headers.count(name) > 0;
}

// Gives the first pair of that name without percent-decoding: in "offset=5&wait=20", "wait" gives
// "20". A name without '=' gives an empty string, just as a missing one does.
std::string RecordedRequest::param(const std::string& name) const {
    size_t start = 0;
    while (start <= query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        }
        start = end + 1;
    }
    return {};
}

nlohmann::ordered_json RecordedRequest::json() const {
    return nlohmann::ordered_json::parse(body);
}

} // namespace quillbox::test
