# Unity builds for the trees CI builds once and throws away (the sanitizer and fuzz trees): a
# batch of a target's sources is compiled as one file, so the Qt and standard headers are parsed
# and their templates instantiated once a batch instead of once a file.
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

# Sources compiled apart: GLib's headers name struct fields "signals", which Qt defines as a
# keyword, so a file that includes them must not share a batch with files that included Qt first;
# and the files listed in cmake/unity-apart.txt, whose file-local names (an unnamed namespace's
# helpers, a test's fixtures) are also defined by another file of their target. A sanitizer
# build that fails with "redefinition of" or "is ambiguous" names the file to add there.
function(ostrel_unity_exclusions)
  if(NOT OSTREL_UNITY)
    return()
  endif()
  get_property(directories DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  file(GLOB_RECURSE sources ${CMAKE_SOURCE_DIR}/OstrelMac/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.cpp
       ${CMAKE_SOURCE_DIR}/tools/*.cpp)
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/unity-apart.txt apart REGEX "^[^#]")
  list(TRANSFORM apart PREPEND ${CMAKE_SOURCE_DIR}/)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity-apart.txt)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} glib REGEX "^#include <(glib|gio|atspi|gobject|dbus)")
    if(glib OR source IN_LIST apart)
      set_source_files_properties(${source} DIRECTORY ${CMAKE_SOURCE_DIR} ${directories}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
