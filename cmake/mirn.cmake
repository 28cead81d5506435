# Helpers shared by every component.
# GCC 12 reports false positives of these kinds at -O2 inside the standard library (std::variant,
# memcpy through std::copy); they stay visible but do not fail the build.
set(MIRN_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND MIRN_WARNINGS -Wno-maybe-uninitialized
    -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict
    # asio's coroutine frames use a sized operator delete GCC 12 mistakes for a mismatch.
    -Wno-mismatched-new-delete)
  # In a batch every source is included by the batch's file, so GCC takes each coroutine frame
  # and class that uses a source's anonymous namespace for a header's type that does.
  if(MIRN_UNITY_BUILD)
    list(APPEND MIRN_WARNINGS -Wno-subobject-linkage)
  endif()
endif()

# mirn_library(<target> SOURCES ... [DEPS ...])
function(mirn_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${MIRN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# mirn_test_paths(): the library of platform/core/tests/paths.hpp, whose one source CMake
# writes with this checkout's root and the peers' interpreter (the project's .venv python,
# else the configured one). Never pass a path to tests as a compile definition: the cache
# could not share their objects between checkouts (paths.hpp says why).
function(mirn_test_paths)
  set(MIRN_TEST_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  if(EXISTS ${PROJECT_SOURCE_DIR}/.venv/bin/python)
    set(MIRN_TEST_PYTHON_PATH ${PROJECT_SOURCE_DIR}/.venv/bin/python)
  elseif(Python3_EXECUTABLE)
    set(MIRN_TEST_PYTHON_PATH ${Python3_EXECUTABLE})
  else()
    find_program(MIRN_TEST_PYTHON_PATH python3 REQUIRED)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/test_paths.cpp.in ${PROJECT_BINARY_DIR}/mirn_test_paths.cpp @ONLY)
  add_library(mirn_test_paths STATIC ${PROJECT_BINARY_DIR}/mirn_test_paths.cpp)
  target_include_directories(mirn_test_paths PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(mirn_test_paths PRIVATE ${MIRN_WARNINGS})
endfunction()

# mirn_test(<target> SOURCES ... [DEPS ...]): a GoogleTest binary registered with ctest.
function(mirn_test target)
  if(NOT MIRN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${MIRN_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} mirn_test_paths GTest::gtest GTest::gtest_main
    nlohmann_json::nlohmann_json)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_property(GLOBAL APPEND PROPERTY MIRN_TEST_TARGETS ${target})
endfunction()
