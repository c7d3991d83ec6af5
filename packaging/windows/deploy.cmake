# cmake -DDESTINATION=… -DPROGRAMS=a.exe|b.exe -DDLL_FOLDERS=d1|d2 -DPLUGINS=… -DOBJDUMP=… [-DSTRIP=…]
#       [-DQML=…] -P deploy.cmake
# Lays out a runnable folder: the programs, the plugin folders Qt loads from beside them, and every
# DLL that any of these imports and that one of DLL_FOLDERS holds (what none holds is Windows' own),
# found by reading the import tables, so nothing that is not loaded is copied.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" programs "${PROGRAMS}")
string(REPLACE "|" ";" dll_folders "${DLL_FOLDERS}")

file(REMOVE_RECURSE "${DESTINATION}")
file(MAKE_DIRECTORY "${DESTINATION}")
set(queue)
foreach(program ${programs})
    file(COPY "${program}" DESTINATION "${DESTINATION}")
    get_filename_component(name "${program}" NAME)
    list(APPEND queue "${DESTINATION}/${name}")
endforeach()

# The screen (qwindows), TLS through Schannel, the picture formats of thumbnails and the native
# widget style of the tray menu. (Metered connections come from the system directly: Qt's network
# information backend for Windows is not built with mingw.)
foreach(folder platforms tls imageformats styles)
    file(GLOB plugins "${PLUGINS}/${folder}/*.dll")
    list(FILTER plugins EXCLUDE REGEX "/qminimal\\.dll$|/qoffscreen\\.dll$|/qdirect2d\\.dll$")
    foreach(plugin ${plugins})
        file(COPY "${plugin}" DESTINATION "${DESTINATION}/${folder}")
        get_filename_component(name "${plugin}" NAME)
        list(APPEND queue "${DESTINATION}/${folder}/${name}")
    endforeach()
endforeach()
# The window program's QML modules (QML: the Qt's qml folder): Qt Quick with its controls in the
# Basic and Material styles, layouts and shapes, and what they import of Qt QML. Their plugins
# join the queue, so that the DLLs they import are copied too.
set(qml_line "")
if(QML)
    foreach(module QtQml QtQuick)
        if(NOT IS_DIRECTORY "${QML}/${module}")
            message(FATAL_ERROR "No ${module} in ${QML}")
        endif()
        file(COPY "${QML}/${module}" DESTINATION "${DESTINATION}/qml")
    endforeach()
    file(GLOB_RECURSE qml_plugins "${DESTINATION}/qml/*.dll")
    list(APPEND queue ${qml_plugins})
    set(qml_line "QmlImports = qml\n")
endif()
# Qt looks for its plugins beside the programs alone, never in the folder it was built into.
file(WRITE "${DESTINATION}/qt.conf" "[Paths]\nPrefix = .\nPlugins = .\n${qml_line}")
if(NOT EXISTS "${DESTINATION}/platforms/qwindows.dll")
    message(FATAL_ERROR "No qwindows.dll in ${PLUGINS}/platforms")
endif()

set(copied)
while(queue)
    list(POP_FRONT queue binary)
    execute_process(COMMAND "${OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Cannot read the imports of ${binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
    foreach(import ${imports})
        string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
        string(TOLOWER "${dll}" key)
        if(key IN_LIST copied)
            continue()
        endif()
        list(APPEND copied "${key}")
        foreach(folder ${dll_folders})
            if(EXISTS "${folder}/${dll}")
                file(COPY "${folder}/${dll}" DESTINATION "${DESTINATION}")
                # The compiler's runtime DLLs come with their debugging symbols (20 MB of them).
                if(STRIP)
                    execute_process(COMMAND "${STRIP}" --strip-unneeded "${DESTINATION}/${dll}"
                                    RESULT_VARIABLE failed)
                    if(failed)
                        message(FATAL_ERROR "Cannot strip ${DESTINATION}/${dll}")
                    endif()
                endif()
                list(APPEND queue "${DESTINATION}/${dll}")
                break()
            endif()
        endforeach()
    endforeach()
endwhile()
