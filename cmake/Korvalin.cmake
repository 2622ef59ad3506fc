# Helpers shared by every folder's CMakeLists.txt.

# wxWidgets as imported targets with its headers marked as system headers,
# so -Wall -Wextra speak only of our own code.
add_library(korvalin_wx_base INTERFACE)
add_library(korvalin_wx_gui INTERFACE)
block()
  # find_package(wxWidgets) returns flags for all components; split base from GUI.
  set(_defs ${wxWidgets_DEFINITIONS})
  target_compile_definitions(korvalin_wx_base INTERFACE ${_defs})
  target_include_directories(korvalin_wx_base SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_options(korvalin_wx_base INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(korvalin_wx_base INTERFACE ${wxWidgets_LIBRARIES})
  target_link_libraries(korvalin_wx_gui INTERFACE korvalin_wx_base)
endblock()

set(KORVALIN_WARNINGS -Wall -Wextra)

# Test code (the suites, their support, the fuzz replays) is most of the build.
# It is compiled lighter than the program: -O1 and line tables only, which
# takes a third off its compile time. The libraries it tests keep the build
# type's flags, so the tests run the code the instrument runs.
set(KORVALIN_TEST_CODE_FLAGS $<$<NOT:$<CONFIG:Debug>>:-O1> $<$<NOT:$<CONFIG:Debug>>:-g1>)

# What nearly every source includes: parsed once per target when KORVALIN_PCH
# is on. The wx headers only for targets that build on wx.
set(KORVALIN_PCH_HEADERS <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex>
    <string> <vector>)
set(KORVALIN_PCH_WX_HEADERS <wx/string.h> <wx/log.h>)

# Whether target reaches korvalin_wx_base through its link libraries.
function(korvalin_uses_wx target out)
  set(_seen "")
  set(_todo ${target})
  set(_found FALSE)
  while(_todo)
    list(POP_FRONT _todo t)
    if(t STREQUAL "korvalin_wx_base")
      set(_found TRUE)
      break()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${t})
    get_target_property(_libs ${t} INTERFACE_LINK_LIBRARIES)
    if(_libs)
      list(APPEND _todo ${_libs})
    endif()
    get_target_property(_type ${t} TYPE)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_libs ${t} LINK_LIBRARIES)
      if(_libs)
        list(APPEND _todo ${_libs})
      endif()
    endif()
  endwhile()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

function(korvalin_pch target)
  if(KORVALIN_PCH)
    set(_headers ${KORVALIN_PCH_HEADERS} ${ARGN})
    korvalin_uses_wx(${target} _wx)
    if(_wx)
      list(APPEND _headers ${KORVALIN_PCH_WX_HEADERS})
    endif()
    list(TRANSFORM _headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM _headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${_headers})
  endif()
endfunction()

# What every test file includes (GoogleTest, the standard library; wx's strings
# and log where the suite builds on wx): parsed once per suite, not once per
# file. Measured on two cores it takes a third off the widget suite's compile
# time and a sixth off the other suites'. A suite of real widgets adds
# KORVALIN_TEST_PCH_GUI_HEADERS.
set(KORVALIN_TEST_PCH_HEADERS <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdlib>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread>
    <vector>)
set(KORVALIN_TEST_PCH_GUI_HEADERS <wx/app.h> <wx/dialog.h> <wx/frame.h> <wx/panel.h> <wx/textctrl.h>
    <wx/listctrl.h> <wx/sizer.h> <wx/stattext.h> <wx/timer.h> <wx/image.h> <wx/dcclient.h>
    <wx/scrolwin.h> <wx/statbmp.h>)

# Precompiles the test headers for target (a suite or another test program),
# and the extra headers after it (for a suite that has them already: only those).
function(korvalin_test_pch target)
  if(KORVALIN_TEST_PCH)
    set(_headers ${ARGN})
    get_target_property(_have ${target} PRECOMPILE_HEADERS)
    if(NOT _have)
      list(PREPEND _headers ${KORVALIN_TEST_PCH_HEADERS})
      korvalin_uses_wx(${target} _wx)
      if(_wx)
        list(APPEND _headers ${KORVALIN_PCH_WX_HEADERS})
      endif()
    endif()
    target_precompile_headers(${target} PRIVATE ${_headers})
  endif()
endfunction()

# korvalin_library(<name> DEPS <targets...>)
# One static library per folder, made of every .cpp/.c in that folder
# (not its sub-folders). A folder with no sources yet gives an interface target.
function(korvalin_library name)
  cmake_parse_arguments(KL "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(APPEND _srcs ${KL_SOURCES})
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${KORVALIN_WARNINGS})
    target_link_libraries(${name} PUBLIC ${KL_DEPS})
    # Libraries on wx (all but the lowest C-only ones) get the shared headers precompiled.
    list(LENGTH _srcs _nsrcs)
    if(_nsrcs GREATER 2)
      korvalin_pch(${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KL_DEPS})
  endif()
endfunction()

# The lock of the tests that show real widgets on the suites' display: they
# take its keyboard focus, so they run one at a time, while tests that need no
# display run beside them.
set(KORVALIN_DISPLAY_LOCK korvalin_display)
# What ctest orders the display's tests by: above every other test but the
# field walk, so that their one-at-a-time chain (two minutes on two cores)
# starts at once instead of being left for last.
set(KORVALIN_DISPLAY_COST 40)

# korvalin_test_suite(<subsystem> DEPS <targets...> [SUPPORT <test-support piece>] [SERIAL]
#                     [COST <seconds>])
# One GoogleTest executable per subsystem, labelled with the subsystem name.
# SUPPORT names the piece of the test-support library it links (see
# tests/CMakeLists.txt); without it, the whole of it. SERIAL runs its tests one
# at a time under the display lock (real widgets take the one display's
# keyboard focus), started first. COST is what ctest orders by (the longest
# first) for every test of the suite; korvalin_test_costs names single tests.
function(korvalin_test_suite sub)
  cmake_parse_arguments(KT "SERIAL" "SUPPORT;COST" "DEPS" ${ARGN})
  if(NOT KT_SUPPORT)
    set(KT_SUPPORT korvalin_testsupport)
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  set(_exe korvalin_test_${sub})
  add_executable(${_exe} ${_srcs})
  target_compile_options(${_exe} PRIVATE ${KORVALIN_WARNINGS} ${KORVALIN_TEST_CODE_FLAGS})
  target_compile_definitions(${_exe} PRIVATE
    KORVALIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVALIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KORVALIN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  target_link_libraries(${_exe} PRIVATE ${KT_DEPS} ${KT_SUPPORT} GTest::gmock GTest::gtest_main)
  # A suite of a few files is no faster with it.
  list(LENGTH _srcs _nsrcs)
  if(_nsrcs GREATER 3)
    korvalin_test_pch(${_exe})
  endif()
  set(_props)
  if(KT_SERIAL)
    list(APPEND _props RESOURCE_LOCK ${KORVALIN_DISPLAY_LOCK})
    if(NOT KT_COST)
      set(KT_COST ${KORVALIN_DISPLAY_COST})
    endif()
  endif()
  if(KT_COST)
    list(APPEND _props COST ${KT_COST})
  endif()
  gtest_discover_tests(${_exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${sub} TIMEOUT 300 ${_props})
  # What `scripts/test -L <sub>` builds: the suites of that label only.
  if(NOT TARGET check_${sub})
    add_custom_target(check_${sub})
    set_property(GLOBAL APPEND PROPERTY KORVALIN_CHECK_TARGETS check_${sub})
  endif()
  add_dependencies(check_${sub} ${_exe})
endfunction()

# korvalin_test_costs(<test> <seconds> [<test> <seconds>...])
# What the named tests of this folder's suites take on two cores, so that ctest
# starts the long ones first, in a fresh build folder too (one without the
# times of a previous run). Names that a suite no longer has are ignored.
# Called after the folder's korvalin_test_suite: its tests are discovered when
# ctest starts, and these properties are set after them.
function(korvalin_test_costs)
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/korvalin_test_costs.cmake)
  get_property(_started DIRECTORY PROPERTY KORVALIN_TEST_COSTS_FILE SET)
  if(NOT _started)
    file(WRITE ${_file} "# Written by korvalin_test_costs.\n")
    set_property(DIRECTORY PROPERTY KORVALIN_TEST_COSTS_FILE ${_file})
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
  endif()
  set(_args ${ARGN})
  while(_args)
    list(POP_FRONT _args _name _cost)
    file(APPEND ${_file} "set_tests_properties([==[${_name}]==] PROPERTIES COST ${_cost})\n")
  endwhile()
endfunction()
