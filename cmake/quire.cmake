# quire_module(<name> [DEPS <targets>...])
#   A static library `quire_<name>` from every .cpp in the current source folder
#   (sub-folders included unless they hold a CMakeLists.txt of their own).
#   Include root is src/, so code includes "runtime/task.h", "cli/cli.h", ...
function(quire_module name)
  cmake_parse_arguments(Q "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Leave out sources that belong to nested modules.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n IN LISTS nested)
    get_filename_component(ndir ${n} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${ndir}/")
  endforeach()
  if(NOT srcs)
    # A module with headers only so far: an empty unit keeps it an ordinary static library.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/quire_${name}_empty.cpp)
    if(NOT EXISTS ${empty})
      file(WRITE ${empty} "// no sources yet\n")
    endif()
    set(srcs ${empty})
  endif()
  add_library(quire_${name} STATIC ${srcs})
  target_include_directories(quire_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(quire_${name} PUBLIC ${Q_DEPS} PRIVATE ${Q_PRIVATE_DEPS})
endfunction()

# quire_test(<name> SOURCES <files>... DEPS <targets>...)
#   A GoogleTest binary registered with CTest. Tests run with the source
#   folder in QUIRE_SOURCE_DIR and the build folder in QUIRE_BINARY_DIR.
function(quire_test name)
  cmake_parse_arguments(Q "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QUIRE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUIRE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${Q_TIMEOUT})
endfunction()
