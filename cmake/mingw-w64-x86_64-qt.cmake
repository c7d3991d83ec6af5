# Cross build for 64-bit Windows against the Qt that scripts/windows-deps builds from Debian's
# sources: the same compilers as the Windows layer alone, but linked against the shared C++
# runtime, which the Qt DLLs use too (one runtime in the process; the deploy step copies it).
# The dependencies' folder comes from QUILLBOX_WINDOWS_DEPS (the environment or the cache).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")

if(NOT QUILLBOX_WINDOWS_DEPS AND DEFINED ENV{QUILLBOX_WINDOWS_DEPS})
    set(QUILLBOX_WINDOWS_DEPS $ENV{QUILLBOX_WINDOWS_DEPS})
endif()
if(QUILLBOX_WINDOWS_DEPS)
    set(QUILLBOX_WINDOWS_DEPS ${QUILLBOX_WINDOWS_DEPS} CACHE PATH "The Windows dependencies (scripts/windows-deps)")
    list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLBOX_WINDOWS_DEPS})
    list(APPEND CMAKE_PREFIX_PATH ${QUILLBOX_WINDOWS_DEPS})
endif()

# Qt's build tools (moc, rcc, uic) are the host's, from Debian's Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
