# Unity builds for the trees CI builds once and throws away (its normal tree and the sanitizer and
# fuzz trees): a batch of a target's sources is compiled as one file, so the Qt and standard
# headers are parsed and their templates instantiated once a batch instead of once a file.
option(OSTREL_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(OSTREL_UNITY_BATCH_SIZE 16 CACHE STRING "Sources in one unity batch")
if(OSTREL_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${OSTREL_UNITY_BATCH_SIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Helpers in an unnamed namespace of one file become visible to the coroutine frames of the
    # next in the batch; that is not a fault here.
    add_compile_options(-Wno-subobject-linkage)
    # GCC's flow-based warnings see more inlined code in a batch and report paths that cannot
    # run (an engaged std::optional<QString> read as uninitialized); they stay warnings here and
    # errors in a tree that compiles each file alone.
    add_compile_options(-Wno-error=maybe-uninitialized -Wno-error=array-bounds -Wno-error=stringop-overflow
                        -Wno-error=stringop-overread -Wno-error=null-dereference -Wno-error=dangling-pointer
                        -Wno-error=use-after-free -Wno-error=free-nonheap-object -Wno-error=restrict)
  endif()
endif()

# Batches, made at the end of the configuration:
# - Files that include GLib's headers are compiled alone: GLib names struct fields "signals",
#   which Qt defines as a keyword, so they must not share a batch with files that included Qt.
# - Files listed in cmake/unity-apart.txt define file-local names (an unnamed namespace's helpers,
#   a test's fixtures, a file's constants) that another file of their target also defines. They
#   are packed into batches of their own by cmake/unity-local-names.py, which reads each one's
#   file-local names and never puts two files that share one into the same batch.
# - Files built into several targets (the test environments) are packed the same way, once for
#   every target, since a file has one batch whatever target compiles it.
# - The other files of a target are taken in order, OSTREL_UNITY_BATCH_SIZE at a time, as
#   CMake's own batches would take them.
# A build that fails with "redefinition of", "conflicting declaration" or "is ambiguous" names a
# file to list in cmake/unity-apart.txt; one listed already whose clash the scan does not see is
# marked "<path> alone" there, and compiled alone.
function(ostrel_collect_targets out directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    ostrel_collect_targets(more ${subdirectory})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Sets `out` to the .cpp sources of `target` below the source root, as absolute paths.
function(ostrel_target_cpp_sources out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(directory ${target} SOURCE_DIR)
  set(result "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE OUTPUT_VARIABLE path)
    if(path MATCHES "^${CMAKE_SOURCE_DIR}/")
      list(APPEND result ${path})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Packs `sources` (absolute paths) with cmake/unity-local-names.py into batches named
# <prefix><n> and sets each file's UNITY_GROUP in `directory`.
function(ostrel_unity_pack directory prefix sources)
  if(NOT sources)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${prefix}" stem)
  set(listing ${CMAKE_BINARY_DIR}/unity-batches/${stem}.txt)
  string(JOIN "\n" text ${sources})
  file(WRITE ${listing} "${text}\n")
  execute_process(COMMAND ${OSTREL_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/unity-local-names.py ${listing}
                          ${OSTREL_UNITY_BATCH_SIZE} ${CMAKE_SOURCE_DIR}/OstrelMac ${CMAKE_SOURCE_DIR}/tests
                          ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE packed RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake/unity-local-names.py could not pack ${listing}")
  endif()
  string(REPLACE "\n" ";" lines "${packed}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9]+) (.+)$")
      set_source_files_properties(${CMAKE_MATCH_2} DIRECTORY ${directory} PROPERTIES UNITY_GROUP ${prefix}${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

function(ostrel_unity_exclusions)
  if(NOT OSTREL_UNITY)
    return()
  endif()
  find_program(OSTREL_PYTHON python3 REQUIRED)
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity-apart.txt lines REGEX "^[^#]")
  set(apart "")
  set(alone "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) alone$")
      list(APPEND alone ${CMAKE_SOURCE_DIR}/${CMAKE_MATCH_1})
    else()
      list(APPEND apart ${CMAKE_SOURCE_DIR}/${line})
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity-apart.txt
               ${CMAKE_SOURCE_DIR}/cmake/unity-local-names.py)
  ostrel_collect_targets(targets ${CMAKE_SOURCE_DIR})
  # Which targets of a directory compile each file, to find the files several share.
  set(compiled "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(directory ${target} SOURCE_DIR)
    ostrel_target_cpp_sources(sources ${target})
    if(NOT sources)
      continue()
    endif()
    list(APPEND compiled ${target})
    foreach(source IN LISTS sources)
      string(MD5 key "${directory}|${source}")
      get_property(users GLOBAL PROPERTY OSTREL_UNITY_USERS_${key})
      set_property(GLOBAL PROPERTY OSTREL_UNITY_USERS_${key} ${users} ${target})
    endforeach()
  endforeach()

  set(shared_by_directory "")
  foreach(target IN LISTS compiled)
    get_target_property(directory ${target} SOURCE_DIR)
    ostrel_target_cpp_sources(sources ${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
    set(plain "")
    set(listed "")
    foreach(source IN LISTS sources)
      file(STRINGS ${source} glib REGEX "^#include <(glib|gio|atspi|gobject|dbus)")
      string(MD5 key "${directory}|${source}")
      get_property(users GLOBAL PROPERTY OSTREL_UNITY_USERS_${key})
      list(LENGTH users count)
      if(glib OR source IN_LIST alone)
        set_source_files_properties(${source} DIRECTORY ${directory} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      elseif(count GREATER 1)
        string(MD5 dkey "${directory}")
        set_property(GLOBAL APPEND PROPERTY OSTREL_UNITY_SHARED_${dkey} ${source})
        list(APPEND shared_by_directory ${directory})
      elseif(source IN_LIST apart)
        list(APPEND listed ${source})
      else()
        list(APPEND plain ${source})
      endif()
    endforeach()
    set(index 0)
    foreach(source IN LISTS plain)
      math(EXPR batch "${index} / ${OSTREL_UNITY_BATCH_SIZE}")
      set_source_files_properties(${source} DIRECTORY ${directory} PROPERTIES UNITY_GROUP ${target}_${batch})
      math(EXPR index "${index} + 1")
    endforeach()
    ostrel_unity_pack(${directory} ${target}_apart_ "${listed}")
  endforeach()
  list(REMOVE_DUPLICATES shared_by_directory)
  foreach(directory IN LISTS shared_by_directory)
    string(MD5 dkey "${directory}")
    get_property(shared GLOBAL PROPERTY OSTREL_UNITY_SHARED_${dkey})
    list(REMOVE_DUPLICATES shared)
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${directory}/shared)
    string(MAKE_C_IDENTIFIER "${name}" name)
    ostrel_unity_pack(${directory} ${name}_ "${shared}")
  endforeach()
endfunction()
