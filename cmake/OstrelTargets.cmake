# One static library per source folder. Sources are globbed so that adding a file needs no edit here.
set(OSTREL_APP_LIBRARIES "" CACHE INTERNAL "")

function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/OstrelMac/${name}/*.cpp
    ${CMAKE_SOURCE_DIR}/OstrelMac/${name}/*.h)
  if(NOT srcs)
    add_library(ostrel_${name} INTERFACE)
    target_link_libraries(ostrel_${name} INTERFACE ${ARG_DEPS})
    target_include_directories(ostrel_${name} INTERFACE ${CMAKE_SOURCE_DIR}/OstrelMac)
  else()
    add_library(ostrel_${name} STATIC ${srcs})
    target_link_libraries(ostrel_${name} PUBLIC ${ARG_DEPS})
    target_include_directories(ostrel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/OstrelMac ${CMAKE_BINARY_DIR}/generated)
  endif()
  set(OSTREL_APP_LIBRARIES ${OSTREL_APP_LIBRARIES} ostrel_${name} CACHE INTERNAL "")
endfunction()

# One GoogleTest program per library folder under tests/, with the shared offscreen test main.
function(ostrel_test_program name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ostrel_${name} ostrel_test_support ${ARG_DEPS})
  set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(${name}_tests ostrel_resources)
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OSTREL_CI=1" TIMEOUT 120)
endfunction()
