# Long tests first. `ctest -j` starts the tests of highest COST first. A fresh
# clone has no timings of its own yet (Testing/Temporary/CTestCostData.txt),
# so it would start the tests in the order it reads them, and a long test read
# last would run alone at the end and bound the whole run.
#
# qel_long_tests(<regex> <seconds> [<regex> <seconds>]...): the tests whose
# names match <regex> get COST <seconds>, the first match counting. The
# GoogleTest programs list their tests only when CTest runs, so the costs are
# set by a script that CTest reads after every other test file: the one of a
# folder added last.
function(qel_long_tests)
  get_property(programs GLOBAL PROPERTY QEL_DISCOVERED_TEST_PROGRAMS)
  qel_tests_below(${PROJECT_SOURCE_DIR} declared)
  set(content "set(qel_test_order_names [==[${declared}]==])\n")
  foreach(program IN LISTS programs)
    string(APPEND content "list(APPEND qel_test_order_names \${${program}_TESTS})\n")
  endforeach()
  string(APPEND content "foreach(qel_test_order_name IN LISTS qel_test_order_names)\n")
  set(args ${ARGN})
  set(keyword if)
  while(args)
    list(POP_FRONT args regex seconds)
    string(APPEND content "  ${keyword}(qel_test_order_name MATCHES [==[${regex}]==])\n"
      "    set_tests_properties(\${qel_test_order_name} PROPERTIES COST ${seconds})\n")
    set(keyword elseif)
  endwhile()
  string(APPEND content "  endif()\nendforeach()\n")
  set(qel_test_order_script ${PROJECT_BINARY_DIR}/qel_test_order.cmake)
  file(WRITE ${qel_test_order_script} "${content}")
  add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/test-order ${PROJECT_BINARY_DIR}/test-order)
endfunction()

# The names of the tests that `add_test` declared in <dir> and below.
function(qel_tests_below dir out)
  get_property(names DIRECTORY ${dir} PROPERTY TESTS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qel_tests_below(${subdir} below)
    list(APPEND names ${below})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
