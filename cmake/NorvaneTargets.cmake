# Helpers that keep every subsystem built the same way.

set(NR_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# nr_thread_test_sources(<out-var> <sources...>)
# The sources a test program keeps in the ThreadSanitizer build: the test files that start threads of
# their own (std::thread, std::async, juce::Thread) and the files without tests (shared helpers); empty
# when no test file starts threads. The other tests are the AddressSanitizer build's; leaving them out
# keeps the second build small.
function(nr_thread_test_sources out)
    set(kept)
    set(tests 0)
    foreach(src ${ARGN})
        # A test file that starts threads later must reconfigure the build.
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
        file(READ ${src} text)
        if(NOT text MATCHES "(^|\n)TEST(_F|_P)?\\(")
            list(APPEND kept ${src})
        elseif(text MATCHES "std::thread|std::async|juce::Thread")
            list(APPEND kept ${src})
            set(tests 1)
        endif()
    endforeach()
    if(NOT tests)
        set(kept)
    endif()
    set(${out} ${kept} PARENT_SCOPE)
endfunction()

# nr_expose_folder(<target> <PUBLIC|INTERFACE> <folder>)
# Gives the target an include root of its own that holds nothing but a link to its folder under src/
# (build/include/<target>/dsp -> src/dsp). `#include "dsp/Biquad.h"` then resolves for dsp and for every
# library that links it, and fails to compile in a layer that does not: src/ itself is on no include path.
function(nr_expose_folder target scope folder)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${folder})
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    get_filename_component(parent ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${folder} ${root}/${rel} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
endfunction()

# nr_unity(<target> [<batch size>])
# With NR_UNITY, the target's files are compiled together, as one file (or in batches of NR_UNITY_BATCH_SIZE
# files, or as many as given). A file's own names (its anonymous namespace, its using-directives) then meet the
# other files of its target: keep such names unique within a library or test program, and never open a namespace
# with `using namespace` inside an anonymous one. Each batch reads JUCE's headers (and a test program's
# GoogleTest's) and emits their code again, about 10-18 CPU-seconds with the sanitizers, and one file's own code
# is small beside it: one batch per target costs the least processor time. An edit then compiles its whole
# target again; -DNR_UNITY_BATCH_SIZE=16 trades some of that time back for shorter rebuilds.
set(NR_UNITY_BATCH_SIZE 0 CACHE STRING "Files per unity batch (0: all of a target's files in one)")
function(nr_unity target)
    set(size ${NR_UNITY_BATCH_SIZE})
    if(ARGC GREATER 1)
        set(size ${ARGV1})
    endif()
    if(NR_UNITY)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
    endif()
endfunction()

# nr_add_subsystem(<name> [DEPENDS <libs...>] [PRIVATE <libs...>])
# One static library per src/<name> folder (or sub-folder), made of every .cpp in it. DEPENDS names the
# layers below it whose headers its own headers use (linked publicly); PRIVATE names what only its sources
# use, such as SQLite or LAME (linked, but neither its headers nor its link reach the layers above as
# anything but a link-time dependency). Only its own folder and those of what it links are on its include
# path.
function(nr_add_subsystem name)
    cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(nr_${name} STATIC ${srcs} ${hdrs})
    nr_expose_folder(nr_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(nr_${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE})
    target_compile_options(nr_${name} PRIVATE ${NR_WARNINGS})
    nr_unity(nr_${name})
endfunction()

# nr_add_test_suite(<name> [LIBS <libs...>])
# One GoogleTest program per tests/<name> folder, made of every .cpp in it, with the shared test main
# that points HOME at a temporary folder and starts JUCE's message manager. In the ThreadSanitizer build
# only the test files that start threads are in it, and a folder without any has no program there.
# The target nr_tests builds every test program (and what the tests start); it is all the tests need.
function(nr_add_test_suite name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
    if(NR_TSAN)
        nr_thread_test_sources(srcs ${srcs})
    endif()
    if(NOT srcs)
        return()
    endif()
    add_executable(test_${name} ${srcs})
    target_link_libraries(test_${name} PRIVATE nr_testsupport ${ARG_LIBS})
    target_compile_options(test_${name} PRIVATE ${NR_WARNINGS})
    nr_unity(test_${name})
    nr_add_suite_tests(test_${name} ${name})
    add_dependencies(nr_tests test_${name})
endfunction()

# nr_add_suite_tests(<target> <name>)
# Registers one ctest test per GoogleTest suite of a test program, named <name>/<suite>, running the whole
# suite in one process. The suites are listed when the program is linked (cmake/ListTestSuites.cmake), and
# ctest reads that list; a program not built yet shows as one failing test. Each test of a suite keeps its
# own time bound of 300 s, added up for the suite (at most 1500 s).
function(nr_add_suite_tests target name)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D NAME=${name} -D OUTPUT=${list_file}
                -D DISCOVERY_TIMEOUT=120 -D TEST_TIMEOUT=300 -D SUITE_TIMEOUT_CAP=1500
                -P ${PROJECT_SOURCE_DIR}/cmake/ListTestSuites.cmake
        BYPRODUCTS ${list_file}
        VERBATIM)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
    file(WRITE ${include_file}
        "if(EXISTS [==[${list_file}]==])\n"
        "    include([==[${list_file}]==])\n"
        "else()\n"
        "    add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# nr_add_benchmark(<name> <sources...> LIBS <libs...>)
function(nr_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(bench_${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_compile_options(bench_${name} PRIVATE ${NR_WARNINGS})
endfunction()
