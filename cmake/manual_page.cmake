# Writes one manual page, gzipped as Debian wants it (no name or time stamp in the header,
# so that rebuilds are byte-identical): cmake -DCLI=... -DPAGE=... -DOUT=... -P manual_page.cmake
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
string(REGEX REPLACE "\\.gz$" "" plain ${OUT})
execute_process(COMMAND ${CLI} --manpage ${PAGE} OUTPUT_FILE ${plain} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CLI} --manpage ${PAGE} failed: ${rc}")
endif()
execute_process(COMMAND gzip -9nf ${plain} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed: ${rc}")
endif()
