# Helpers that keep every subsystem built the same way.

set(NR_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# nr_add_subsystem(<name> [DEPENDS <libs...>])
# One static library per src/<name> folder, made of every .cpp in it. It links only what it names,
# which must be the layers below it.
function(nr_add_subsystem name)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(nr_${name} STATIC ${srcs} ${hdrs})
    target_include_directories(nr_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(nr_${name} PUBLIC ${ARG_DEPENDS})
    target_compile_options(nr_${name} PRIVATE ${NR_WARNINGS})
endfunction()

# nr_add_test_suite(<name> [LIBS <libs...>])
# One GoogleTest program per tests/<name> folder, made of every .cpp in it, with the shared test main
# that points HOME at a temporary folder and starts JUCE's message manager.
function(nr_add_test_suite name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(test_${name} ${srcs})
    target_link_libraries(test_${name} PRIVATE nr_testsupport ${ARG_LIBS})
    target_compile_options(test_${name} PRIVATE ${NR_WARNINGS})
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

# nr_add_benchmark(<name> <sources...> LIBS <libs...>)
function(nr_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(bench_${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_compile_options(bench_${name} PRIVATE ${NR_WARNINGS})
endfunction()
