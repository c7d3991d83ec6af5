# cmake -DPAGE=<file> -DMARKER=<line> -DINSERT=<file> -DOUTPUT=<file> -P SpliceLines.cmake
# Writes PAGE to OUTPUT with its line MARKER replaced by the contents of INSERT. Fails when PAGE has
# no such line, so that a page cannot lose its insert unnoticed.
file(READ ${PAGE} page)
file(READ ${INSERT} insert)
string(FIND "${page}" "${MARKER}\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no line \"${MARKER}\"")
endif()
string(REPLACE "${MARKER}\n" "${insert}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
