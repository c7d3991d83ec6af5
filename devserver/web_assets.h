#pragma once

#include <string_view>
#include <vector>

namespace pellomar::devserver {

// A file of the dashboard page, embedded into the program at build time.
struct WebAsset {
    std::string_view name; // the file name in devserver/web, e.g. "index.html"
    std::string_view content;
};

// Every file of devserver/web (the build generates the definition).
const std::vector<WebAsset>& webAssets();

} // namespace pellomar::devserver
