# Writes one manual page, gzipped as Debian wants it (no name or time stamp in the header,
# so that rebuilds are byte-identical): cmake -DCLI=... -DPAGE=... -DOUT=... -P manual_page.cmake
# With -DNAME=...: the page of a helper program, its --help text as it stands.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
string(REGEX REPLACE "\\.gz$" "" plain ${OUT})
if(DEFINED NAME)
  execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CLI} --help failed: ${rc}")
  endif()
  string(REPLACE "\\" "\\e" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(TOUPPER ${PAGE} title)
  string(REPLACE "-" "\\-" page_name ${PAGE})
  file(WRITE ${plain} ".TH ${title} 1 \"\" \"Sonomorph\" \"User Commands\"\n"
       ".SH NAME\n${page_name} \\- ${NAME}\n.SH DESCRIPTION\n.nf\n${help}.fi\n"
       ".SH SEE ALSO\n.BR sonomorph\\-cli (1)\n")
else()
  execute_process(COMMAND ${CLI} --manpage ${PAGE} OUTPUT_FILE ${plain} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CLI} --manpage ${PAGE} failed: ${rc}")
  endif()
endif()
execute_process(COMMAND gzip -9nf ${plain} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed: ${rc}")
endif()
