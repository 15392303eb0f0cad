# Unity builds: a target's sources are compiled in batches of several files,
# so the shared headers' template code is parsed and generated once per batch
# instead of once per file. That is most of a file's compile time here.
# -DLUMORA_UNITY=OFF compiles file by file (a single file's errors read
# plainer, and nothing leaks between files of a batch).

option(LUMORA_UNITY "Compile sources in unity batches" ON)
# Sixteen files a batch took two thirds of the processor time of two batches
# of eight, for the same files (GCC, debug with sanitizers, 2026-12-17), at
# about 1.5 GB a compiler.
set(LUMORA_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch")

function(lumora_unity target)
  if(NOT LUMORA_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${LUMORA_UNITY_BATCH_SIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a batch every file but the first is an included file to GCC, which
    # then takes a file's own anonymous-namespace types for a header's.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
