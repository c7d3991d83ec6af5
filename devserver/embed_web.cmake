# Turns the files of the dashboard page into a C++ source that defines webAssets().
# Called by the build with -DWEB_DIR=<folder> -DOUTPUT=<file.cpp>.
file(GLOB files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name ${files})
    file(READ ${WEB_DIR}/${name} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char file${index}[] = {${bytes}0x00};\n")
    string(APPEND entries "        {\"${name}\", std::string_view(reinterpret_cast<const char*>(file${index}), sizeof file${index} - 1)},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT} "// Generated from devserver/web by embed_web.cmake; do not edit.
#include \"devserver/web_assets.h\"

namespace pellomar::devserver {

namespace {

${arrays}
} // namespace

const std::vector<WebAsset>& webAssets() {
    static const std::vector<WebAsset> assets = {
${entries}    };
    return assets;
}

} // namespace pellomar::devserver
")
