# Helpers that keep each folder's CMakeLists short: sources are found by globbing, so adding a
# file or a sub-folder of files needs no build change.

# _kestrune_glob(<out-var> <pattern> <dir>...): the files matching <pattern> in each directory
# and every sub-folder below it, except those inside a Tests folder (tests build into their own
# executables, never into a library). Sorted, each file once.
function(_kestrune_glob out pattern)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found RELATIVE "${dir}" CONFIGURE_DEPENDS "${dir}/${pattern}")
    list(FILTER found EXCLUDE REGEX "(^|/)Tests/")
    list(TRANSFORM found PREPEND "${dir}/")
    list(APPEND result ${found})
  endforeach()
  list(REMOVE_DUPLICATES result)
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kestrune_sources(<out-var> <dir>...): the .cpp files in each directory and its sub-folders
# (App/UI/<Area>/ say), Tests folders left out.
function(kestrune_sources out)
  _kestrune_glob(result "*.cpp" ${ARGN})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kestrune_headers(<out-var> <dir>...): the .hpp files found the same way. Listing headers as
# sources lets moc see a new Q_OBJECT header at once instead of at a clean build.
function(kestrune_headers out)
  _kestrune_glob(result "*.hpp" ${ARGN})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kestrune_refresh_moc(<target> <files>): Ninja reruns moc only when a file it read last time
# changed, so a new Q_OBJECT file would go unnoticed until a clean build. When the target's file
# list changes, drop moc's stamp so that it scans again.
function(kestrune_refresh_moc name files)
  string(SHA1 hash "${files}")
  if(NOT "${hash}" STREQUAL "${KESTRUNE_MOC_FILES_${name}}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp")
    set(KESTRUNE_MOC_FILES_${name} "${hash}" CACHE INTERNAL "")
  endif()
endfunction()

# kestrune_add_library(<name> DIRS <dir>... LIBS <lib>... PRIVATE_LIBS <lib>...): a static
# library from the given folders, or an interface library while the folders hold no sources yet.
# LIBS are what the library's headers expose (their include folders reach every user);
# PRIVATE_LIBS only what its sources use, so that a user including one of their headers without
# linking the library itself does not build.
function(kestrune_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;PRIVATE_LIBS;INCLUDES" ${ARGN})
  kestrune_sources(srcs ${ARG_DIRS})
  kestrune_headers(hdrs ${ARG_DIRS})
  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs})
    kestrune_refresh_moc(${name} "${srcs};${hdrs}")
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDES})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

set(KESTRUNE_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/Tests/Fixtures")

# kestrune_add_tests(<name> DIR <dir> LABEL <label> LIBS <lib>... [QT]): one GoogleTest
# executable from every .cpp below <dir>, registered with CTest under <label>. With QT the
# executable gets the shared main that starts an offscreen QApplication.
function(kestrune_add_tests name)
  if(NOT KESTRUNE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT" "DIR;LABEL" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  kestrune_refresh_moc(${name} "${srcs}")
  target_compile_definitions(${name} PRIVATE KESTRUNE_FIXTURES_DIR="${KESTRUNE_FIXTURES_DIR}")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/Tests/Support")
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} KestruneTestMain)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABEL}"
               ENVIRONMENT "XCTestConfigurationFilePath=kestrune-tests;QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;OMP_WAIT_POLICY=passive")
endfunction()

# kestrune_add_benchmarks(<dir> LIBS <lib>...): one Google Benchmark executable per .cpp directly
# in <dir> (sub-folders such as Support/ are not globbed); LIBS supply the shared main.
function(kestrune_add_benchmarks dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  foreach(src IN LISTS srcs)
    get_filename_component(stem "${src}" NAME_WE)
    add_executable(${stem} "${src}")
    target_include_directories(${stem} PRIVATE "${PROJECT_SOURCE_DIR}/Tests/Support")
    target_compile_definitions(${stem} PRIVATE KESTRUNE_FIXTURES_DIR="${KESTRUNE_FIXTURES_DIR}")
    target_link_libraries(${stem} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  endforeach()
endfunction()

# kestrune_check_covered(<dir> TARGETS <target>... [EXCEPT <file>...]): stops the configuration
# when a .cpp below <dir> (Tests folders aside) is built into none of the targets, so that a file
# in a folder no library names is never left out unnoticed.
function(kestrune_check_covered dir)
  cmake_parse_arguments(ARG "" "" "TARGETS;EXCEPT" ${ARGN})
  _kestrune_glob(left "*.cpp" "${dir}")
  foreach(target IN LISTS ARG_TARGETS)
    get_target_property(srcs ${target} SOURCES)
    if(srcs)
      list(REMOVE_ITEM left ${srcs})
    endif()
  endforeach()
  if(ARG_EXCEPT)
    list(REMOVE_ITEM left ${ARG_EXCEPT})
  endif()
  if(left)
    list(JOIN left "\n  " files)
    message(FATAL_ERROR "These sources are part of no library; add their folder to one:\n  ${files}")
  endif()
endfunction()
