# One library per source folder: every .cpp of the folder (and, with RECURSE, of its
# subfolders), src/ as the include root (so code includes "formats/reader_table.h").
# EXCLUDE names sources (relative to the folder) that another target builds.
function(sonomorph_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  target_compile_definitions(${name} PRIVATE SONOMORPH_VERSION="${PROJECT_VERSION}")
endfunction()

# A plug-in the programs load on first use: the module `name` made of ENTRY (the file that
# exports its table) and the static library LIBRARY, installed beside the others. The
# libraries linked into it must be position independent (set by the caller, who knows
# them all).
function(sonomorph_plugin name)
  cmake_parse_arguments(ARG "" "ENTRY;LIBRARY" "" ${ARGN})
  add_library(${name} MODULE ${ARG_ENTRY})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARY})
  # Only the entry point is exported: the plug-in's copies of the shared code stay its own.
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL
    # Clang leaves the sanitizer runtimes of a shared object to the program that loads it.
    $<$<CXX_COMPILER_ID:GNU>:-Wl,--no-undefined>)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/sonomorph)
endfunction()

# Every tests/<folder>/*_test.cpp (subfolders included) becomes one GoogleTest program
# named <folder>_<file> and linked with LIBS.
function(sonomorph_tests folder)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${folder}_${test_name})
    add_executable(${target} ${test_source})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARGN} test_support GTest::gtest GTest::gtest_main GTest::gmock)
    # FFmpeg-backed formats, downloads and unpacking are reached through the plug-ins.
    add_dependencies(${target} sonomorph-ffmpeg sonomorph-update)
    # GCC 12 reports false "maybe uninitialized" warnings inside <regex> at -O2 with the
    # sanitizers on; some tests parse tool output with it.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    # One ctest entry per program: each program starts once (sanitizer and toolkit start-up
    # is a large share of a short test's time), and ctest runs programs side by side.
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES TIMEOUT 900
      ENVIRONMENT "SONOMORPH_BIN=${CMAKE_BINARY_DIR}/bin")
  endforeach()
endfunction()
