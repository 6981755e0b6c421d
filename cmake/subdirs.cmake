# add_subdirectories_of(dir): adds every direct child folder of dir that has a
# CMakeLists.txt, in name order.
function(add_subdirectories_of parent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${parent} ${parent}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${parent}/${child}/CMakeLists.txt)
      add_subdirectory(${parent}/${child})
    endif()
  endforeach()
endfunction()

# ovrel_add_test(name sources... LIBS libs...): one GoogleTest binary run by CTest.
function(ovrel_add_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "OVREL_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()
