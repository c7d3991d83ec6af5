# nlohmann_json for the Windows build: it is header-only, and Debian's copy serves every target.
# Its folder alone is offered to the cross compiler (linked into the build folder), never the
# build machine's /usr/include, whose C library headers are Linux's.
find_path(QUILLBOX_NLOHMANN_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK ${QUILLBOX_NLOHMANN_JSON_HEADERS}/nlohmann ${host_headers}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
