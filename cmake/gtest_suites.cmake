# Included by CTest before it runs the tests (written by hj_tests in
# Project.cmake): lists a test binary's cases and writes one CTest test per
# gtest suite to a file CTest then includes. A process per suite instead of a
# process per case saves the thousands of sanitized process starts. Tests are
# named <binary>:<suite>.* (several binaries have a suite of the same name). A case
# whose name contains "InAFreshProcess" reads what a process does only once
# (testsupport::FreshProcess()): it keeps a CTest test and a process of its
# own and is filtered out of its suite's test.

function(hj_gtest_suites_write)
  cmake_parse_arguments(A "" "EXE;WORKDIR;OUT;LABEL;CASE_TIMEOUT;SUITE_TIMEOUT_CAP;ENV;SERIAL" "" ${ARGN})
  execute_process(COMMAND "${A_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${A_WORKDIR}" TIMEOUT 30
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rv)
  get_filename_component(exe_name "${A_EXE}" NAME)
  if(NOT rv EQUAL 0)
    # A test that fails with the listing's output, rather than none at all.
    file(WRITE "${A_OUT}" "add_test([==[${exe_name}_NOT_LISTED]==] [==[${A_EXE}]==] --gtest_list_tests)\n")
    return()
  endif()

  # Names are letters, digits, '_' and '/'; a type or value printed after '#'
  # may hold anything, brackets and semicolons included, so it goes first.
  string(REGEX REPLACE " *#[^\n]*" "" out "${out}")
  string(REPLACE ";" "" out "${out}")
  string(REPLACE "[" "" out "${out}")
  string(REPLACE "]" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")

  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
      set(fresh_${suite} "")
    elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
      set(c "${CMAKE_MATCH_1}")
      # gtest runs no DISABLED_ case unless asked.
      if(c MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
        continue()
      endif()
      if(c MATCHES "InAFreshProcess")
        list(APPEND fresh_${suite} "${c}")
      else()
        list(APPEND cases_${suite} "${c}")
      endif()
    endif()
  endforeach()

  set(script "")
  set(serial OFF)
  if(A_SERIAL)
    set(serial ON)
  endif()
  # COST: CTest starts the costliest tests first. With no times of an
  # earlier run (a fresh clone) the number of cases stands in, so that the
  # big suites do not start last and draw out the end of the run.
  macro(hj_add name filter timeout cost)
    string(APPEND script
      "add_test([==[${name}]==] [==[${A_EXE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${A_LABEL}]==] TIMEOUT ${timeout} COST ${cost}"
      " WORKING_DIRECTORY [==[${A_WORKDIR}]==] ENVIRONMENT [==[${A_ENV}]==] RUN_SERIAL ${serial})\n")
  endmacro()
  foreach(suite IN LISTS suites)
    list(LENGTH cases_${suite} n)
    if(n GREATER 0)
      set(filter "${suite}.*")
      if(fresh_${suite})
        set(minus "")
        foreach(c IN LISTS fresh_${suite})
          list(APPEND minus "${suite}.${c}")
        endforeach()
        list(JOIN minus ":" minus)
        string(APPEND filter ":-${minus}")
      endif()
      # The cases' own time-outs added up, but never more than the cap.
      math(EXPR timeout "${n} * ${A_CASE_TIMEOUT}")
      if(timeout GREATER A_SUITE_TIMEOUT_CAP)
        set(timeout ${A_SUITE_TIMEOUT_CAP})
      endif()
      hj_add("${exe_name}:${suite}.*" "${filter}" ${timeout} ${n})
    endif()
    foreach(c IN LISTS fresh_${suite})
      hj_add("${exe_name}:${suite}.${c}" "${suite}.${c}" ${A_CASE_TIMEOUT} 1)
      # A fresh-process case alone in its process: a skip is its result.
      string(APPEND script "set_tests_properties([==[${exe_name}:${suite}.${c}]==] PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endforeach()
  endforeach()
  file(WRITE "${A_OUT}" "${script}")
endfunction()
