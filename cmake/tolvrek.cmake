# Shared build rules: warnings, sanitizers and the module/test helpers.

add_library(tolvrek_options INTERFACE)
target_include_directories(tolvrek_options INTERFACE "${PROJECT_SOURCE_DIR}")
target_compile_options(tolvrek_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(TOLVREK_SANITIZE)
    target_compile_options(tolvrek_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(tolvrek_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOLVREK_FUZZ)
    target_compile_options(tolvrek_options INTERFACE -fsanitize=fuzzer-no-link,address)
    target_link_options(tolvrek_options INTERFACE -fsanitize=address)
endif()

# tolvrek_module(<folder> SOURCES ... [DEPS ...])
# Defines the static library tolvrek_<folder>.
function(tolvrek_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(tolvrek_${name} STATIC ${ARG_SOURCES})
    target_link_libraries(tolvrek_${name} PUBLIC tolvrek_options ${ARG_DEPS})
endfunction()

# tolvrek_tests(<name> SOURCES ... DEPS ...)
# A GoogleTest program whose cases are registered with CTest one by one.
function(tolvrek_tests name)
    if(NOT TOLVREK_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tolvrek_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    # The leak checker of GCC 12 can take a block of another library's thread-local
    # storage for an old glibc's and crash at exit (it happens by chance of the block's
    # address, and only when a library with thread-local storage was unloaded); it
    # leaves such storage unscanned instead.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# tolvrek_soname(<target> <macro> <library name>)
# Defines <macro> for the target's sources as the name the dynamic loader knows the
# installed library by ("pff" -> "libpff.so.1"): for the libraries a program opens
# only when it first needs them (platform/sys/lazy_library.h).
function(tolvrek_soname target macro name)
    find_library(path NAMES ${name} NO_CACHE REQUIRED)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${path} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed OR NOT dump MATCHES "SONAME +([^ \n]+)")
        message(FATAL_ERROR "The library file ${path} names no SONAME")
    endif()
    target_compile_definitions(${target} PRIVATE ${macro}="${CMAKE_MATCH_1}")
endfunction()
