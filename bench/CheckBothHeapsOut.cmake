# Runs a benchmark program that measures both heaps with --benchmark_out and checks that the file
# holds the rows of both runs, each labelled with its heap, and no file of the child is left.
#   cmake -DPROGRAM=... -DOUT=... -DFILTER=... -P CheckBothHeapsOut.cmake
file(REMOVE "${OUT}" "${OUT}.glibc-heap")
execute_process(
  COMMAND "${PROGRAM}" --benchmark_min_time=0.001 --benchmark_repetitions=1 "--benchmark_filter=${FILTER}"
          "--benchmark_out=${OUT}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}")
endif()
if(EXISTS "${OUT}.glibc-heap")
  message(FATAL_ERROR "the child's file ${OUT}.glibc-heap is left over")
endif()
file(READ "${OUT}" json)
string(JSON rows LENGTH "${json}" benchmarks)
set(program 0)
set(glibc 0)
if(rows GREATER 0)
  math(EXPR last "${rows} - 1")
  foreach(i RANGE ${last})
    string(JSON label ERROR_VARIABLE none GET "${json}" benchmarks ${i} label)
    if(label STREQUAL "program heap")
      math(EXPR program "${program} + 1")
    elseif(label STREQUAL "glibc heap")
      math(EXPR glibc "${glibc} + 1")
    endif()
  endforeach()
endif()
if(program EQUAL 0 OR NOT program EQUAL glibc)
  message(FATAL_ERROR "${OUT} holds ${program} rows of the program's heap and ${glibc} of glibc's: ${json}")
endif()
