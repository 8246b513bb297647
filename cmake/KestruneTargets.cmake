# Helpers that keep each folder's CMakeLists short: sources are found by globbing, so adding a
# file to a folder needs no build change.

# kestrune_sources(<out-var> <dir>...): the .cpp files directly inside each directory.
function(kestrune_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kestrune_headers(<out-var> <dir>...): the .hpp files directly inside each directory. Listing
# headers as sources lets moc see a new Q_OBJECT header at once instead of at a clean build.
function(kestrune_headers out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.hpp")
    list(APPEND result ${found})
  endforeach()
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

# kestrune_add_library(<name> DIRS <dir>... LIBS <lib>...): a static library from the given
# folders, or an interface library while the folders hold no sources yet.
function(kestrune_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;INCLUDES" ${ARGN})
  kestrune_sources(srcs ${ARG_DIRS})
  kestrune_headers(hdrs ${ARG_DIRS})
  if(srcs)
    add_library(${name} STATIC ${srcs} ${hdrs})
    kestrune_refresh_moc(${name} "${srcs};${hdrs}")
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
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

# kestrune_add_benchmarks(<dir> LIBS <lib>...): one Google Benchmark executable per .cpp in <dir>.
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
