# Runs a benchmark program that measures both heaps with --benchmark_out and checks that the file
# holds the rows of both runs, each labelled with its heap, and no file of the child is left.
# The first repetition of each heap adds to that process's peak resident memory (its counter
# peak_added_MB): the child's own peak, not the parent's it was started from.
#   cmake -DPROGRAM=... -DOUT=... -DFILTER=... [-DREPETITIONS=ON] -P CheckBothHeapsOut.cmake
# With REPETITIONS the benchmarks keep their own repetitions, so both runs also write aggregate
# rows, whose coefficient of variation of a counter that is 0 throughout is NaN: the file must
# hold it as the benchmark library writes it, a bare NaN.
file(REMOVE "${OUT}" "${OUT}.glibc-heap")
set(repetitions --benchmark_repetitions=1)
if(REPETITIONS)
  set(repetitions)
endif()
execute_process(
  COMMAND "${PROGRAM}" --benchmark_min_time=0.001 ${repetitions} "--benchmark_filter=${FILTER}"
          "--benchmark_out=${OUT}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
if(EXISTS "${OUT}.glibc-heap")
  message(FATAL_ERROR "the child's file ${OUT}.glibc-heap is left over")
endif()
file(READ "${OUT}" json)
if(json MATCHES ": null")
  message(FATAL_ERROR "${OUT} holds a null where the benchmark library writes a number: ${json}")
endif()
if(REPETITIONS AND NOT json MATCHES ": NaN,?\n")
  message(FATAL_ERROR "${OUT} holds no NaN counter written as the benchmark library writes it: ${json}")
endif()
# CMake's reader takes no bare NaN or Infinity.
string(REGEX REPLACE ": (-?Infinity|NaN)(,?\n)" ": \"\\1\"\\2" json "${json}")
string(JSON rows LENGTH "${json}" benchmarks)
set(program 0)
set(glibc 0)
set(program_aggregates 0)
set(glibc_aggregates 0)
if(rows GREATER 0)
  math(EXPR last "${rows} - 1")
  foreach(i RANGE ${last})
    string(JSON label ERROR_VARIABLE none GET "${json}" benchmarks ${i} label)
    string(JSON type ERROR_VARIABLE none GET "${json}" benchmarks ${i} run_type)
    string(JSON repetition ERROR_VARIABLE none GET "${json}" benchmarks ${i} repetition_index)
    string(JSON peak ERROR_VARIABLE none GET "${json}" benchmarks ${i} peak_added_MB)
    if(type STREQUAL "iteration" AND repetition EQUAL 0 AND NOT peak GREATER 0)
      message(FATAL_ERROR "${OUT}: the first run of the ${label} added nothing to its peak (${peak} MB): ${json}")
    endif()
    if(label STREQUAL "program heap")
      math(EXPR program "${program} + 1")
      if(type STREQUAL "aggregate")
        math(EXPR program_aggregates "${program_aggregates} + 1")
      endif()
    elseif(label STREQUAL "glibc heap")
      math(EXPR glibc "${glibc} + 1")
      if(type STREQUAL "aggregate")
        math(EXPR glibc_aggregates "${glibc_aggregates} + 1")
      endif()
    endif()
  endforeach()
endif()
if(program EQUAL 0 OR NOT program EQUAL glibc OR NOT program_aggregates EQUAL glibc_aggregates)
  message(FATAL_ERROR "${OUT} holds ${program} rows of the program's heap (${program_aggregates} aggregates) "
                      "and ${glibc} of glibc's (${glibc_aggregates}): ${json}")
endif()
if(REPETITIONS AND program_aggregates EQUAL 0)
  message(FATAL_ERROR "${OUT} holds no aggregate rows, though the benchmarks repeat: ${json}")
endif()
