# CTest's entries for the test binary, packed by measured time.
#
# One start of the sanitised test binary costs seconds of processor time, so
# CTest runs it in shards of many tests rather than once per test. Shards made
# by GoogleTest's own round robin were uneven: a few tests of tens of seconds
# each decide a shard's length (2026-12-29, two processors: 231 s against
# 41 s). So the slowest tests, with their seconds measured alone in
# tests/test_times.txt, are packed into shards of their own, longest first
# into the shortest, and the round robin shares out the rest (every test not
# listed, new ones too). Each entry's COST is its expected seconds, so that
# CTest starts the longest first.
#
# lumora_test_shards(<target> <processors> <exclude filter>) adds the entries
# for about LUMORA_TEST_SHARDS_PER_PROCESSOR shards a processor; tests
# matching <exclude filter> (GoogleTest patterns, ':'-separated) run elsewhere.

set(LUMORA_TEST_SHARDS_PER_PROCESSOR 4 CACHE STRING "CTest shards of the test binary per processor")

function(lumora_test_shards target processors exclude)
  set(times_file "${CMAKE_SOURCE_DIR}/tests/test_times.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${times_file}")
  file(STRINGS "${times_file}" lines REGEX "^[0-9]+ ")
  file(STRINGS "${times_file}" rest_line REGEX "^rest [0-9]+$")
  string(REGEX REPLACE "^rest " "" rest_seconds "${rest_line}")
  if(rest_seconds STREQUAL "")
    message(FATAL_ERROR "${times_file} has no 'rest <seconds>' line")
  endif()

  # Longest first; ties keep the file's order.
  list(SORT lines COMPARE NATURAL ORDER DESCENDING)
  set(slow_total 0)
  set(largest 0)
  set(names "")
  set(seconds "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9]+) (.+)$" _ "${line}")
    list(APPEND seconds "${CMAKE_MATCH_1}")
    list(APPEND names "${CMAKE_MATCH_2}")
    math(EXPR slow_total "${slow_total} + ${CMAKE_MATCH_1}")
    if(CMAKE_MATCH_1 GREATER largest)
      set(largest "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  # As many shards as wanted, of one length: the round robin takes its share
  # of them and the slowest tests the others; never shorter than the longest
  # test.
  math(EXPR total "${slow_total} + ${rest_seconds}")
  math(EXPR wanted "${processors} * ${LUMORA_TEST_SHARDS_PER_PROCESSOR}")
  math(EXPR target_seconds "(${total} + ${wanted} - 1) / ${wanted}")
  if(target_seconds LESS largest)
    set(target_seconds "${largest}")
    math(EXPR wanted "(${total} + ${target_seconds} - 1) / ${target_seconds}")
  endif()
  math(EXPR rest_shards "(${rest_seconds} + ${target_seconds} / 2) / ${target_seconds}")
  if(rest_shards LESS 1)
    set(rest_shards 1)
  endif()
  math(EXPR slow_shards "${wanted} - ${rest_shards}")
  if(slow_shards LESS 1 AND slow_total GREATER 0)
    set(slow_shards 1)
  endif()

  # Each slow test into the shard with the least so far.
  set(slow_filter "")
  if(slow_shards GREATER 0)
    math(EXPR last_slow "${slow_shards} - 1")
    foreach(b RANGE ${last_slow})
      set(load_${b} 0)
      set(tests_${b} "")
    endforeach()
    list(LENGTH names count)
    math(EXPR last_test "${count} - 1")
    foreach(i RANGE ${last_test})
      list(GET names ${i} name)
      list(GET seconds ${i} s)
      set(best 0)
      foreach(b RANGE ${last_slow})
        if(load_${b} LESS load_${best})
          set(best ${b})
        endif()
      endforeach()
      math(EXPR load_${best} "${load_${best}} + ${s}")
      if(tests_${best} STREQUAL "")
        set(tests_${best} "${name}")
      else()
        string(APPEND tests_${best} ":${name}")
      endif()
      string(APPEND slow_filter ":${name}")
    endforeach()
    foreach(b RANGE ${last_slow})
      add_test(NAME ${target}_slow_${b} COMMAND ${target} --gtest_brief=1)
      set_tests_properties(${target}_slow_${b} PROPERTIES
        ENVIRONMENT "GTEST_FILTER=${tests_${b}}-${exclude}" COST ${load_${b}} TIMEOUT 1800)
    endforeach()
  endif()

  math(EXPR rest_cost "${rest_seconds} / ${rest_shards}")
  math(EXPR last_rest "${rest_shards} - 1")
  foreach(shard RANGE ${last_rest})
    add_test(NAME ${target}_shard_${shard} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target}_shard_${shard} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${rest_shards};GTEST_SHARD_INDEX=${shard};GTEST_FILTER=-${exclude}${slow_filter}"
      COST ${rest_cost} TIMEOUT 1800)
  endforeach()
  message(STATUS "Test shards: ${slow_shards} of the slowest tests and ${rest_shards} of the rest, about ${target_seconds} s each")
endfunction()
