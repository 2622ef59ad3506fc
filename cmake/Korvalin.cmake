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
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${KL_DEPS})
  endif()
endfunction()

# korvalin_test_suite(<subsystem> DEPS <targets...>)
# One GoogleTest executable per subsystem, labelled with the subsystem name.
function(korvalin_test_suite sub)
  cmake_parse_arguments(KT "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  set(_exe korvalin_test_${sub})
  add_executable(${_exe} ${_srcs})
  target_compile_options(${_exe} PRIVATE ${KORVALIN_WARNINGS})
  target_compile_definitions(${_exe} PRIVATE
    KORVALIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVALIN_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  target_link_libraries(${_exe} PRIVATE ${KT_DEPS} korvalin_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${_exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${sub} TIMEOUT 300)
endfunction()
