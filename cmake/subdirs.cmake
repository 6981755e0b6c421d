# add_subdirectories_of(dir [EXCLUDE_FROM_ALL]): adds every direct child folder
# of dir that has a CMakeLists.txt, in name order.
function(add_subdirectories_of parent)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${parent} ${parent}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${parent}/${child}/CMakeLists.txt)
      add_subdirectory(${parent}/${child} ${ARGN})
    endif()
  endforeach()
endfunction()

# targets_below(dir out): the targets defined in dir and in every folder below it.
function(targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    targets_below(${child} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# ovrel_add_test(name sources... LIBS libs... [LABEL label]): one GoogleTest
# binary run by CTest. The label says what a test needs, so a run can pick:
#   unit    nothing but the process (the default)
#   window  a display and a web view (brings its own Xvfb)
#   model   a speech model: generated, a checked-in fixture, or the sherpa-onnx library
# e.g. `ctest --preset default -L unit`.
function(ovrel_add_test name)
  cmake_parse_arguments(T "" "LABEL" "LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES
    ENVIRONMENT "OVREL_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures" LABELS ${T_LABEL})
endfunction()
