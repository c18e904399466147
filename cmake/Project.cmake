# Shared build settings and the helpers every library folder uses.

# ccache keyed on paths relative to the source tree, so a clone in another
# folder reuses what a build of the same sources compiled. Each build dir keeps
# its own statistics log for the hit rate scripts/test.sh prints.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(HJ_CCACHE_STATS_LOG "${CMAKE_BINARY_DIR}/ccache-stats.log")
  set(hj_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true
      CCACHE_STATSLOG=${HJ_CCACHE_STATS_LOG} ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${hj_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${hj_launcher})
endif()

# __FILE__ and debug information name files relative to the source tree: a
# unity batch includes its sources by absolute path, and a clone in another
# folder must preprocess to the same text to reuse the cache.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

# A faster linker when one is installed: mold, else lld.
include(CheckLinkerFlag)
foreach(linker mold lld)
  check_linker_flag(CXX -fuse-ld=${linker} HJ_HAVE_LINKER_${linker})
  if(HJ_HAVE_LINKER_${linker})
    add_link_options(-fuse-ld=${linker})
    break()
  endif()
endforeach()

# Debug sections compressed at link: a sixth less disk for the build's couple
# of hundred binaries, and the sanitizers' stack traces still read them.
check_linker_flag(CXX -Wl,--compress-debug-sections=zlib HJ_HAVE_COMPRESSED_DEBUG)
if(HJ_HAVE_COMPRESSED_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# HJ_SANITIZE: "" (none), "address,undefined" or "thread".
set(HJ_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(HJ_SANITIZE)
  if(HJ_SANITIZE MATCHES "thread" AND HJ_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=${HJ_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${HJ_SANITIZE})
  # Line tables are all the sanitizers' stack traces need; full debug
  # information costs compile and link time.
  foreach(lang C CXX)
    foreach(config RELWITHDEBINFO DEBUG)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
    # Under the sanitizers' checks -O2 costs far more compile time than -O1
    # and buys little test speed: -O1, as the sanitizers' own guides advise.
    string(REGEX REPLACE "(^| )-O2( |$)" "\\1-O1\\2" CMAKE_${lang}_FLAGS_RELWITHDEBINFO "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()

add_compile_options(-Wall -Wextra)

# Where processes that are given no HEJUDAO_HOME make their sandbox (the
# default of plat::sandbox too: plat::build_tree::BuildPath("sandbox")).
set(HJ_SANDBOX_PARENT "${CMAKE_BINARY_DIR}/sandbox")

# Unity builds: the sources of a library or test binary are compiled in
# batches, so the headers they share are parsed once per batch. The sources of
# one batch share a translation unit: names declared static or in an anonymous
# namespace must differ between the sources of one target (rename one, or give
# a test file a namespace of its own). HJ_UNITY_BUILD=OFF compiles each alone.
option(HJ_UNITY_BUILD "Compile libraries and test binaries in batches of sources" ON)
set(HJ_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
function(hj_unity target)
  if(HJ_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HJ_UNITY_BATCH_SIZE})
    # A test fixture in an anonymous namespace is fine when its sources share
    # a batch; GCC warns as if they were headers.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# hj_library(<name> <sources...>): one static library for one folder.
function(hj_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  hj_unity(${name})
endfunction()

# CTest runs a test binary's cases one process per gtest suite
# (cmake/gtest_suites.cmake lists them when CTest starts, so a new case needs
# no change here); a case named ...InAFreshProcess... runs in a process of its
# own. PER_CASE, or -DHJ_CTEST_PER_CASE=ON for every binary, gives each case
# a process and a CTest test of its own instead.
option(HJ_CTEST_PER_CASE "One CTest test and process per test case, not per suite" OFF)
set(HJ_SUITE_TIMEOUT_CAP 600 CACHE STRING "Longest time-out of one suite's CTest test, in seconds")

# hj_tests(<name> LABEL <unit|e2e|render> [TIMEOUT <s a case>] [PER_CASE] [SERIAL] SOURCES <...> LIBS <...>)
# SERIAL: CTest runs the binary's tests alone, with no other test beside them.
function(hj_tests name)
  cmake_parse_arguments(T "PER_CASE;SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  hj_unity(${name})
  # The test sources themselves cost most of the compile time and gain little
  # speed from optimising: -O0 under ASan/UBSan, else -O1. The code under test
  # keeps its own level.
  if(HJ_SANITIZE AND NOT HJ_SANITIZE MATCHES "thread")
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  else()
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  endif()
  # A gtest assertion under a bare if swallows an else meant for the if.
  target_compile_options(${name} PRIVATE -Werror=dangling-else)
  # CTest starts hundreds of processes: a position-dependent binary skips the
  # hundreds of thousands of relative relocations a sanitized PIE applies at
  # each start. ThreadSanitizer wants PIE.
  if(NOT HJ_SANITIZE MATCHES "thread")
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  if(T_PER_CASE OR HJ_CTEST_PER_CASE)
    # Listing a sanitized binary on a busy machine can pass the default 5 s.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${T_SERIAL}
                 ENVIRONMENT "HJ_SANDBOX_PARENT=${HJ_SANDBOX_PARENT}")
    return()
  endif()
  # As gtest_discover_tests' PRE_TEST mode: list the cases again whenever the
  # binary or this set-up is newer than the last listing.
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites")
  set(script "${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(exe [==[$<TARGET_FILE:${name}>]==])
set(listed [==[${base}_tests.cmake]==])
if(EXISTS \"\${exe}\")
  if(NOT EXISTS \"\${listed}\" OR NOT \"\${listed}\" IS_NEWER_THAN \"\${exe}\" OR
     NOT \"\${listed}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"\${listed}\" IS_NEWER_THAN [==[${script}]==])
    include([==[${script}]==])
    hj_gtest_suites_write(EXE \"\${exe}\" OUT \"\${listed}\"
      WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==] LABEL ${T_LABEL}
      CASE_TIMEOUT ${T_TIMEOUT} SUITE_TIMEOUT_CAP ${HJ_SUITE_TIMEOUT_CAP} SERIAL ${T_SERIAL}
      ENV [==[HJ_SANDBOX_PARENT=${HJ_SANDBOX_PARENT}]==])
  endif()
  include(\"\${listed}\")
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# hj_test_programs(<test target> <DEFINITION> <program target> ...)
# Gives a test the paths of programs it starts, relative to the build folder
# (the test joins them with plat::build_tree::BuildPath): an absolute path in
# a definition would make every clone's compile of the test differ.
function(hj_test_programs test)
  set(defs)
  while(ARGN)
    list(POP_FRONT ARGN def program)
    list(APPEND defs "${def}=\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${PROJECT_BINARY_DIR}>\"")
    add_dependencies(${test} ${program})
  endwhile()
  target_compile_definitions(${test} PRIVATE ${defs})
endfunction()
