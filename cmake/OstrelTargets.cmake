# One static library per source folder. Sources are globbed so that adding a file needs no edit here.
set(OSTREL_APP_LIBRARIES "" CACHE INTERNAL "")

function(ostrel_library name)
  cmake_parse_arguments(ARG "" "GROUP" "DEPS" ${ARGN})
  if(ARG_GROUP)
    ostrel_group_member(${name} ${ARG_GROUP} "${ARG_DEPS}")
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/OstrelMac/${name}/*.cpp
    ${CMAKE_SOURCE_DIR}/OstrelMac/${name}/*.h)
  if(NOT srcs)
    add_library(ostrel_${name} INTERFACE)
    target_link_libraries(ostrel_${name} INTERFACE ${ARG_DEPS})
    target_include_directories(ostrel_${name} INTERFACE ${CMAKE_SOURCE_DIR}/OstrelMac)
  else()
    add_library(ostrel_${name} STATIC ${srcs})
    target_link_libraries(ostrel_${name} PUBLIC ${ARG_DEPS} PRIVATE ostrel_warnings ostrel_strict_strings)
    target_include_directories(ostrel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/OstrelMac ${CMAKE_BINARY_DIR}/generated)
  endif()
  set(OSTREL_APP_LIBRARIES ${OSTREL_APP_LIBRARIES} ostrel_${name} CACHE INTERNAL "")
  # The libraries of ours it builds on; tools/check-layers.sh reads the same DEPS lines.
  set(below "")
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^ostrel_(.+)$")
      list(APPEND below ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY OSTREL_DEPS_${name} ${below})
endfunction()

# Sets `out` to `name` and every library below it (directly or through others).
function(ostrel_layers_below out name)
  set(result "")
  set(queue ${name})
  while(queue)
    list(POP_FRONT queue layer)
    if(layer IN_LIST result)
      continue()
    endif()
    list(APPEND result ${layer})
    get_property(deps GLOBAL PROPERTY OSTREL_DEPS_${layer})
    list(APPEND queue ${deps})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Test support for one library: tests/support/<name>/ builds on that library and the support of
# the libraries below it. Files named *TestEnvironment.cpp register what is installed before each
# test; nothing refers to them, so a static library would drop them: they are built into every
# test program of that library and those above it instead.
function(ostrel_test_support name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/${name}/*.h)
  file(GLOB environments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/${name}/*TestEnvironment.cpp)
  if(environments)
    list(REMOVE_ITEM srcs ${environments})
  endif()
  set(target ostrel_test_support_${name})
  ostrel_layers_below(layers ${name})
  list(REMOVE_ITEM layers ${name})
  set(lower "")
  foreach(layer IN LISTS layers)
    if(TARGET ostrel_test_support_${layer})
      list(APPEND lower ostrel_test_support_${layer})
    endif()
  endforeach()
  set(compiled ${srcs})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(compiled)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PRIVATE ostrel_warnings)
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_link_libraries(${target} ${scope} ostrel_${name} ${lower})
  target_include_directories(${target} ${scope} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(TARGET ${target} PROPERTY OSTREL_TEST_ENVIRONMENTS "${environments}")
endfunction()

# One GoogleTest program per library folder under tests/, with the shared offscreen test main
# (runtime support) and the test support of its library and those below it.
function(ostrel_test_program name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  if(NOT srcs)
    return()
  endif()
  ostrel_layers_below(layers ${name})
  set(support "")
  foreach(layer IN LISTS layers)
    if(TARGET ostrel_test_support_${layer})
      list(APPEND support ostrel_test_support_${layer})
      get_property(environments TARGET ostrel_test_support_${layer} PROPERTY OSTREL_TEST_ENVIRONMENTS)
      list(APPEND srcs ${environments})
    endif()
  endforeach()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ostrel_${name} ${support} ${ARG_DEPS} ostrel_warnings)
  set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(${name}_tests ostrel_resources)
  # Tests that record from a real audio server keep real time: a machine busy with the other
  # tests can starve the audio long enough for the dead-microphone check to end the recording.
  # ENVIRONMENT holds one variable: this CMake's discovery splits a list, and the properties
  # after it were silently lost. The real program's turns traced on the private desktop are such.
  set(realtime "RealDesktopDictation.*:PulseAudioMicrophone.*:RealProgramTurns.*")
  # Tests that start helper programs through QProcess carry the label "helper-program": an X
  # server, a second copy of the program, a child that is killed, zip, a script runner, scripted
  # programs, the settings page probing for Node, or espeak-ng and sox rendering speech fixtures
  # while threads run. The child is cloned with vfork semantics, which ThreadSanitizer does not
  # follow, and the parent's lock records are lost from then on, so the tsan preset leaves them
  # out. A new such test joins here. Some start the program again and again (a quit in each
  # state), which under a sanitizer on a busy machine takes up to a minute a start: their time-out
  # is an outer limit, like every other.
  set(helpers "HistoryIndexKill.*:MemoryCrash.*:MemoryCrashWriter.*:TurnsOnDiskKill.*:SingleInstance.*:X11DesktopTest.*"
              ":AtspiAccessibilityTest.*:AtspiFocusSnapshotTest.*:AtspiSelectionTest.*:ScriptRunner.*:ProcessLauncher.*"
              ":DiagnosticBundleBuilderTest.*:ProcessAutomation.*:MCPIntegrationTest.*"
              ":SileroVADDetector.ConcurrentScansShareNothing"
              ":ROIScreenshotTest.*:ScreenshotHotkeyTest.*:ScreenCaptureX11Test.*:OstrelBridgeProgramTest.*:CursorBridgeAgent.*"
              ":ClaudeBridgeAgent.*:PaperAgentRunner.*:PaperLaneExecutor.APlannedTurnAnsweredByTheAgentProgram*"
              ":CLIDeliveryTest.*:CodexBridgeAgent.*:SettingsViewTest.*:AtspiAutomationTest.*:LinuxSessionBusTest.*"
              ":X11CaptureStreamTest.*:X11SelectionOwnerTest.*:XtermDelivery.*:AppLoggerExit.*:ProgramEnd.*:Quit.*:LinkedStateFilesStart.*"
              ":SerialQueueTest.AQueueLetGoAfterTheApplicationEndsWithoutWaitingOrWarning"
              ":PermissionManagerOnTheDesktopTest.*")
  string(JOIN "" helpers ${helpers})
  # Whole dictation turns on the simulated desktop, each with its own threads and local backend,
  # also start helper programs. Under a load of several times the cores a turn can take tens of
  # seconds where it takes one on an idle machine: their waits end on events, and the time-out
  # leaves room for their own outer limits.
  set(endToEnd "DictationEndToEndTest.*:*/DictationSettingsTest.*")
  # Tests against the real agent programs (fetched by scripts/fetch-agents.sh) carry the label
  # "real-agent": the test command leaves them out; `ctest -L real-agent` runs them.
  set(realAgents "RealAgent*")
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-${realtime}:${helpers}:${endToEnd}:${realAgents}"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${helpers}"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 LABELS helper-program)
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${endToEnd}"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 240 LABELS helper-program)
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${realtime}"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 180 RUN_SERIAL TRUE LABELS helper-program)
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${realAgents}"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 180 LABELS real-agent)
endfunction()


# Folders that call each other both ways are built as one static library (the group, made by
#   ostrel_library_group(<group> MEMBERS <folder>... DEPS ...)
# ) from one object library per folder; each member is then declared as
#   ostrel_library(<folder> GROUP <group> DEPS ...)
# where DEPS may name other members in either direction. The member's own target ostrel_<folder>
# stands for the whole group, so tests, benchmarks and the layering check treat it as any library.
function(ostrel_library_group name)
  cmake_parse_arguments(ARG "" "" "MEMBERS;DEPS" ${ARGN})
  foreach(member IN LISTS ARG_MEMBERS)
    set_property(GLOBAL PROPERTY OSTREL_GROUP_OF_${member} ${name})
  endforeach()
  add_library(ostrel_${name} STATIC)
  set_target_properties(ostrel_${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(ostrel_${name} PUBLIC ${ARG_DEPS})
  target_include_directories(ostrel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/OstrelMac ${CMAKE_BINARY_DIR}/generated)
  set_property(GLOBAL PROPERTY OSTREL_GROUP_DEPS_${name} ${ARG_DEPS})
endfunction()

function(ostrel_group_member name group deps)
  get_property(declared GLOBAL PROPERTY OSTREL_GROUP_OF_${name})
  if(NOT TARGET ostrel_${group} OR NOT declared STREQUAL group)
    message(FATAL_ERROR "ostrel_library(${name} GROUP ${group}): list it in ostrel_library_group(${group} MEMBERS ...) first")
  endif()
  # Members are linked as one library: only what lies outside the group is linked here.
  set(outside "")
  set(below "")
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^ostrel_(.+)$")
      list(APPEND below ${CMAKE_MATCH_1})
      get_property(member GLOBAL PROPERTY OSTREL_GROUP_OF_${CMAKE_MATCH_1})
      if(member STREQUAL group)
        continue()
      endif()
    endif()
    list(APPEND outside ${dep})
  endforeach()
  get_property(groupDeps GLOBAL PROPERTY OSTREL_GROUP_DEPS_${group})
  file(GLOB_RECURSE cpps CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/OstrelMac/${name}/*.cpp)
  file(GLOB_RECURSE hs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/OstrelMac/${name}/*.h)
  if(cpps)
    add_library(ostrel_${name}_objects OBJECT ${cpps} ${hs})
    target_link_libraries(ostrel_${name}_objects PUBLIC ${groupDeps} ${outside} PRIVATE ostrel_warnings ostrel_strict_strings)
    target_include_directories(ostrel_${name}_objects PUBLIC ${CMAKE_SOURCE_DIR}/OstrelMac ${CMAKE_BINARY_DIR}/generated)
    target_sources(ostrel_${group} PRIVATE $<TARGET_OBJECTS:ostrel_${name}_objects>)
    # moc re-runs when a file it read changes, and a header added later is none of those: the list
    # of the folder's headers is kept in a file it reads, rewritten only when the list changes.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/autogen-inputs/${name}.cmake CONTENT "# ${hs}\n")
    include(${CMAKE_BINARY_DIR}/autogen-inputs/${name}.cmake)
  endif()
  target_link_libraries(ostrel_${group} PUBLIC ${outside})
  add_library(ostrel_${name} INTERFACE)
  target_link_libraries(ostrel_${name} INTERFACE ostrel_${group})
  set_property(GLOBAL PROPERTY OSTREL_DEPS_${name} ${below})
  set(OSTREL_APP_LIBRARIES ${OSTREL_APP_LIBRARIES} ostrel_${name} CACHE INTERNAL "")
endfunction()
