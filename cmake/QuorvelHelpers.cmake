include_guard(GLOBAL)
include(GoogleTest)

# quorvel_add_subdirs(DIR child ...): add_subdirectory for each named child of DIR
# (relative to the current source folder). A child folder of DIR that has a CMakeLists.txt
# but is not named is an error, so a new component cannot stay out of the build unnoticed.
function(quorvel_add_subdirs dir)
  get_filename_component(base ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB present LIST_DIRECTORIES true RELATIVE ${base} ${base}/*/CMakeLists.txt)
  foreach(file IN LISTS present)
    get_filename_component(child ${file} DIRECTORY)
    if(NOT child IN_LIST ARGN)
      message(FATAL_ERROR "${base}/${child} has a CMakeLists.txt but is not listed in quorvel_add_subdirs")
    endif()
  endforeach()
  foreach(child IN LISTS ARGN)
    add_subdirectory(${base}/${child})
  endforeach()
endfunction()

# quorvel_test(NAME SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# A GoogleTest executable registered with CTest, one CTest entry per test case.
function(quorvel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
endfunction()

# Warnings every module of ours builds with.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()
