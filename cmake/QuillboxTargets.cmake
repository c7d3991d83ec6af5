# Shared compile settings and the helper that turns a source folder into a library.

# Compiler cache: paths are taken relative to the source tree (CCACHE_BASEDIR, set by
# scripts/build), so clones in other folders share the cache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(quillbox_warnings INTERFACE)
target_compile_options(quillbox_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)

if(QUILLBOX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Fuzzing (clang only): every library is instrumented for libFuzzer's coverage and checked by the
# address and undefined-behaviour sanitizers; the fuzz targets link libFuzzer itself (fuzz/).
# clang 14 cannot emit the function-type check's prologue for coroutines ("Cannot represent a
# difference across sections"), so that one check of the undefined group is left out.
if(QUILLBOX_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1)
    add_link_options(-fsanitize=address,undefined)
endif()

# quillbox_library(<name> <folder>... [LINUX <subfolder>] [WINDOWS <subfolder>] [PROGRAM <file>]
#                  LIBS <deps...>)
# Builds every .cpp directly in each <folder>, plus the platform subfolder of each that matches the
# target, into a static library; a PROGRAM file (a main() beside the code it starts) is left out.
# Backends are chosen here, never by #ifdef inside shared code.
function(quillbox_library name)
    cmake_parse_arguments(ARG "" "LINUX;WINDOWS;PROGRAM" "LIBS" ${ARGN})
    set(sources)
    foreach(folder ${ARG_UNPARSED_ARGUMENTS})
        file(GLOB found CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
        list(APPEND sources ${found})
        if(LINUX AND ARG_LINUX)
            file(GLOB backend CONFIGURE_DEPENDS ${folder}/${ARG_LINUX}/*.cpp ${folder}/${ARG_LINUX}/*.h)
            list(APPEND sources ${backend})
        endif()
        if(WIN32 AND ARG_WINDOWS)
            file(GLOB backend CONFIGURE_DEPENDS ${folder}/${ARG_WINDOWS}/*.cpp ${folder}/${ARG_WINDOWS}/*.h)
            list(APPEND sources ${backend})
        endif()
    endforeach()
    if(ARG_PROGRAM)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PROGRAM})
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE quillbox_warnings)
endfunction()
