# Project-wide compiler settings and the helpers every folder uses.

# The compilers and the linker take a few hundred megabytes each from
# malloc. Where the kernel gives huge pages only to processes that ask for
# them, glibc asks here, which saves most of their page faults: a sixth of a
# clang build's processor time (gcc's own heap is not malloc's).
set(RX_TOOL_ENV ${CMAKE_COMMAND} -E env GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
set(RX_COMPILER_LAUNCHER ${RX_TOOL_ENV})
find_program(RX_CCACHE ccache)
if(RX_CCACHE)
  # Precompiled headers are cached only when ccache may skip the defines and
  # time macros of the header's compile (the test programs share one).
  # Paths count relative to the checkout, so a second checkout of the same
  # sources (scripts/readme-check's worktree) compiles from the cache.
  list(APPEND RX_COMPILER_LAUNCHER CCACHE_SLOPPINESS=pch_defines,time_macros
       CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${RX_CCACHE})
endif()
set(CMAKE_C_COMPILER_LAUNCHER ${RX_COMPILER_LAUNCHER})
set(CMAKE_CXX_COMPILER_LAUNCHER ${RX_COMPILER_LAUNCHER})
set(CMAKE_C_LINKER_LAUNCHER ${RX_TOOL_ENV})
set(CMAKE_CXX_LINKER_LAUNCHER ${RX_TOOL_ENV})

add_compile_options(-Wall -Wextra)

# A program or library lists only the shared libraries it uses: a test
# program that links a static library for one part of it does not load the
# camera library, and OpenCV's image codecs with their hundred-odd
# dependencies, at every start.
add_link_options(LINKER:--as-needed)

# lld links the many sanitizer programs several times faster than the
# default linker.
find_program(RX_LLD ld.lld)
if(RX_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(RX_SANITIZE)
  set(RX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${RX_SANITIZER_FLAGS})
  add_link_options(${RX_SANITIZER_FLAGS})
endif()

if(RX_TSAN)
  set(RX_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${RX_TSAN_FLAGS})
  add_link_options(${RX_TSAN_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # gcc warns that its sanitizers raise the rate of false positives of its
    # optimiser's flow warnings; with ThreadSanitizer at -O1, gcc 12 reports
    # libstdc++'s own string and vector copies (operator+, insert) as out of
    # bounds all over. Every other warning stays an error here; gcc-check's
    # uninstrumented Release build keeps these four too.
    add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  endif()
  # What the ThreadSanitizer run builds: the programs of RX_TSAN_PROGRAMS
  # (rx_add_gtest adds them) and, through their dependencies, what they start.
  add_custom_target(rx_tsan_programs)
endif()

if(RX_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RX_BUILD_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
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

# The test programs whose tests the ThreadSanitizer run (scripts/tsan) runs:
# a regular expression over program names, naming those whose tests run a
# second thread, in our code or in a peer they drive (single-threaded
# parsers, stores, tools and corpus replays gain nothing from it; within a
# program, rx_add_gtest's SINGLE_THREADED leaves such suites out). Not the
# radio drivers nor iobench: their paced output steps on a glibc
# SIGEV_THREAD timer, whose helper thread ThreadSanitizer's runtime crashes
# in on this platform. The end-to-end scenarios (rx_e2e, rx_e2e_photo) run
# rxcore, its launcher and the peers built alike. sanitizer_canary_test
# holds the run's canaries, a deliberate race among them
# (scripts/lib/ctest-run.sh).
set(RX_TSAN_PROGRAMS "^rx_e2e(_photo)?$|^(taskkit|logging|postbox|devutil|iobase|config_store|controller|process_entry|fieldbook|gnss_command|gnss_device|gnss_recording|gnss_update|imu_tilt|imu_mcu|rxnet_ntrip|rxnet_server|rxnet_modem|rxnet_http|rxnet_service|panel_led|panel_input|rxpanelui|camhal|visbridge|visbridge_picture|web_bridge|web_dbglog|web_ipc|featuresim|featuresim_core|commands|board_logs|visbridge_link|wireless_cmds|tilt_cmds|imu_bringup|camera_glue|controller_camera|diff_data_path|network_links|supervision|display_web_cmds|board_sandbox|mcuflash|lampctl|testkit_gnsssim|testkit_mcusim|phgfake|system_cmds|storage_cmds|sanitizer_canary)_tests?$")

# rx_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#              [SINGLE_THREADED <suites...>] [TIMEOUT <seconds>])
# One test program per folder; every test case runs in its own process
# because most services are process-wide singletons. LABELS name the part of
# the system the program tests (camera, featuresim, tools, e2e, ...), for
# `ctest -L`; the ThreadSanitizer run's programs also carry "tsan".
# SINGLE_THREADED names the program's test suites ("Suite" or
# "Instantiation/Suite") whose tests run no second thread: the
# ThreadSanitizer run leaves them out, as it has nothing to show there. A
# suite not named runs there. TIMEOUT: how long one of its tests may run,
# 300 s unless given. Every program fails when a process it started
# wrote a sanitizer report (testkit/src/child_sanitizer_reports.cpp).
function(rx_add_gtest name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;SINGLE_THREADED" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} rxtestkit rxtestkit_child_reports GTest::gmock GTest::gtest_main)
  rx_test_program_options(${name})
  target_precompile_headers(${name} REUSE_FROM rx_test_pch)
  # The selected programs' tests carry the ctest label "tsan". The
  # ThreadSanitizer run builds only those programs and what they start
  # (rx_tsan_programs) and registers no other tests, so its ctest selects
  # by the programs' own labels (`scripts/tsan -L tools`).
  if(name MATCHES "${RX_TSAN_PROGRAMS}")
    list(APPEND T_LABELS tsan)
    if(RX_TSAN)
      add_dependencies(rx_tsan_programs ${name})
    endif()
  elseif(RX_TSAN)
    return()
  endif()
  set(label_properties "")
  if(T_LABELS)
    set(label_properties LABELS "${T_LABELS}")
  endif()
  # A program whose tests judge how rxcore shares itself among peers that
  # forked processes play runs its tests alone: on a machine loaded with
  # the other tests a peer's process may not run for a while, and the
  # verdict would rest on when it ran.
  if(T_SERIAL)
    list(APPEND label_properties RUN_SERIAL TRUE)
  endif()
  set(filter "")
  if(RX_TSAN AND T_SINGLE_THREADED)
    list(TRANSFORM T_SINGLE_THREADED APPEND ".*")
    list(JOIN T_SINGLE_THREADED ":" excluded)
    set(filter TEST_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(${name}
    ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120  # a loaded two-core machine starts sanitizer programs slowly
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${label_properties})
endfunction()

# What every test program's own code is compiled with. The fuzz coverage
# instrumentation stays in the libraries the fuzzers link: a test program's
# code is never fuzzed, and the counters slow its compile and its run.
function(rx_test_program_options name)
  target_compile_definitions(${name} PRIVATE RX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(RX_BUILD_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(RX_TSAN)
    # The ThreadSanitizer run optimises the libraries under test; a test
    # program's own code is rarely hot and compiles about a fifth faster
    # without.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(RX_SANITIZE)
    # Every test case starts its program afresh; a position-dependent
    # program has none of the near million relative relocations the loader
    # would apply at each start, about a sixth of an empty run.
    target_link_options(${name} PRIVATE -no-pie)
  endif()
endfunction()

if(RX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # One precompiled header for all test programs: GoogleTest and the standard
  # headers the tests use most take most of a test file's compile time.
  # rx_test_pch only owns it (compiled like a test program, so every test
  # program can load it) and is never run.
  add_executable(rx_test_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cpp)
  target_link_libraries(rx_test_pch PRIVATE GTest::gmock GTest::gtest_main)
  rx_test_program_options(rx_test_pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(rx_test_pch PRIVATE -Xclang -fno-pch-timestamp)  # so ccache can keep it
  endif()
  target_precompile_headers(rx_test_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <regex> <set> <sstream> <string>
    <string_view> <thread> <vector>)
endif()

# One precompiled header for the project's own libraries: the standard
# headers nearly every file includes take most of a library file's compile
# time. rx_lib_pch only owns it (compiled like a library, so every library
# can load it); rx_precompile_libraries, called once every folder is added,
# hands it to each library of C++ files.
add_library(rx_lib_pch STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/lib_pch.cpp)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(rx_lib_pch PRIVATE -Xclang -fno-pch-timestamp)  # so ccache can keep it
endif()
target_precompile_headers(rx_lib_pch PRIVATE
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional> <map>
  <memory> <mutex> <optional> <set> <stdexcept> <string> <string_view> <system_error> <thread>
  <vector>)

function(rx_precompile_libraries dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$" AND NOT target STREQUAL "rx_lib_pch"
       AND NOT sources MATCHES "\\.c(;|$)")
      target_precompile_headers(${target} REUSE_FROM rx_lib_pch)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    rx_precompile_libraries(${subdir})
  endforeach()
endfunction()

# rx_device_targets(<out> <folders...>): the programs and shared libraries
# defined in the folders and their subfolders, the test folders (tests/)
# left out: what of those folders goes on the device.
function(rx_device_targets out)
  set(found "")
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE folders)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        list(APPEND found ${target})
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(FILTER subfolders EXCLUDE REGEX "/tests$")
    list(APPEND folders ${subfolders})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
