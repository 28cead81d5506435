# Helpers shared by every component.
# GCC 12 reports false positives of these kinds at -O2 inside the standard library (std::variant,
# memcpy through std::copy); they stay visible but do not fail the build.
set(MIRN_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND MIRN_WARNINGS -Wno-maybe-uninitialized
    -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict
    # asio's coroutine frames use a sized operator delete GCC 12 mistakes for a mismatch.
    -Wno-mismatched-new-delete)
endif()

# mirn_library(<target> SOURCES ... [DEPS ...])
function(mirn_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${MIRN_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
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
  target_compile_definitions(${target} PRIVATE MIRN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main nlohmann_json::nlohmann_json)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "MIRN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
