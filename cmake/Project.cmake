# Shared build settings and the helpers every library folder uses.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# HJ_SANITIZE: "" (none), "address,undefined" or "thread".
set(HJ_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(HJ_SANITIZE)
  if(HJ_SANITIZE MATCHES "thread" AND HJ_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=${HJ_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${HJ_SANITIZE})
endif()

add_compile_options(-Wall -Wextra)

# Where processes that are given no HEJUDAO_HOME make their sandbox.
set(HJ_SANDBOX_PARENT "${CMAKE_BINARY_DIR}/sandbox")

# hj_library(<name> <sources...>): one static library for one folder.
function(hj_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# hj_tests(<name> LABEL <unit|e2e|render> SOURCES <...> LIBS <...>)
# One test binary; every test case runs in a process of its own.
function(hj_tests name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "HJ_SANDBOX_PARENT=${HJ_SANDBOX_PARENT}")
endfunction()
