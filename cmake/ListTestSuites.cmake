# Run by nr_add_suite_tests after a test program is linked (cmake -P): lists its GoogleTest suites and writes one
# ctest test per suite, named <program>/<suite>, that runs every test of the suite in one process
# (--gtest_filter=<suite>.*). A process start of a sanitizer build costs most of a second of CPU (its globals
# registered, its libraries loaded), more than most tests: one start per suite instead of one per test.
#
#   -D PROGRAM=<path> -D NAME=<short name> -D OUTPUT=<file> -D DISCOVERY_TIMEOUT=<s>
#   -D TEST_TIMEOUT=<s per test> -D SUITE_TIMEOUT_CAP=<s>
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT ${DISCOVERY_TIMEOUT})
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()
# Brackets and semicolons never occur in GoogleTest's names; a type parameter's comment may hold anything and is cut.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
    elseif(line MATCHES "^  [^ #]+" AND NOT suite STREQUAL "")
        math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
endforeach()
set(text "")
foreach(suite IN LISTS suites)
    # Each test keeps its own bound, added up for the suite (a hang is still caught, later).
    math(EXPR timeout "${TEST_TIMEOUT} * ${count_${suite}}")
    if(timeout GREATER SUITE_TIMEOUT_CAP)
        set(timeout ${SUITE_TIMEOUT_CAP})
    endif()
    string(APPEND text "add_test([==[${NAME}/${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
                       "set_tests_properties([==[${NAME}/${suite}]==] PROPERTIES TIMEOUT ${timeout})\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
