# Project-wide compiler settings and the helpers every folder uses.

find_program(RX_CCACHE ccache)
if(RX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${RX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${RX_CCACHE})
endif()

add_compile_options(-Wall -Wextra)

if(RX_SANITIZE)
  set(RX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${RX_SANITIZER_FLAGS})
  add_link_options(${RX_SANITIZER_FLAGS})
endif()

if(RX_BUILD_FUZZ)
  # Coverage feedback in every library; the fuzzer's own main is linked into
  # the fuzz programs only.
  set(RX_FUZZ_FLAGS -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined)
  add_compile_options(${RX_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# Shared libraries find each other beside the programs in the build tree.
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Recordings the tests and benchmarks read, inside the checkout.
set(RX_TEST_DATA_DIR ${CMAKE_SOURCE_DIR}/testkit/data)

# rx_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One test program per folder; every test case runs in its own process
# because most services are process-wide singletons.
function(rx_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} rxtestkit GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE RX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300)
endfunction()

if(RX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
