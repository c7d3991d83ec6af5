// The dashboard page: the files of devserver/web, embedded into the program.
#include "devserver/routes.h"
#include "devserver/web_assets.h"

namespace pellomar::devserver {

namespace {

std::string contentType(std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (extension == "html") {
        return "text/html; charset=utf-8";
    }
    if (extension == "css") {
        return "text/css; charset=utf-8";
    }
    if (extension == "js") {
        return "text/javascript; charset=utf-8";
    }
    if (extension == "svg") {
        return "image/svg+xml";
    }
    if (extension == "png") {
        return "image/png";
    }
    return "application/octet-stream";
}

// File names and other texts on the page come from devices; the page only ever writes them as text,
// and this policy keeps anything that slips through from running.
constexpr auto contentSecurityPolicy = "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; "
                                       "script-src 'self'; connect-src 'self'; object-src 'none'; "
                                       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

} // namespace

void addWebRoutes(httplib::Server& server, ServerState& state) {
    server.Get(R"(/([A-Za-z0-9_-]+\.[a-z]+)?)",
               route(
                   state,
                   [](const httplib::Request& request, httplib::Response& response) {
                       const std::string name =
                           request.matches[1].matched ? std::string(request.matches[1]) : "index.html";
                       for (const WebAsset& asset : webAssets()) {
                           if (asset.name == name) {
                               response.set_header("Content-Security-Policy", contentSecurityPolicy);
                               response.set_header("X-Content-Type-Options", "nosniff");
                               response.set_header("Referrer-Policy", "no-referrer");
                               response.set_content(std::string(asset.content), contentType(name).c_str());
                               return;
                           }
                       }
                       throw HttpError(404, "Not found: " + request.path);
                   },
                   /*faultable=*/true));
}

} // namespace pellomar::devserver
