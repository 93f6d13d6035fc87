# Converter activation: a library of its own so that the window, the registration
# tool and the tests share it.
add_library(tolvrek_activation STATIC activation.cpp)
target_link_libraries(tolvrek_activation PUBLIC tolvrek_com tolvrek_contract tolvrek_util tolvrek_registry)

if(TOLVREK_TESTS)
    set(activation_fixture_dir "${CMAKE_CURRENT_BINARY_DIR}/activation_fixtures")

    # converter_fixture(<file name> [DEFINITIONS...]): one variant of the stand-in library.
    function(converter_fixture file)
        string(MAKE_C_IDENTIFIER "activation_fixture_${file}" target)
        add_library(${target} MODULE tests/fixtures/converter_fixture.cpp)
        target_link_libraries(${target} PRIVATE tolvrek_options tolvrek_com)
        target_compile_definitions(${target} PRIVATE ${ARGN})
        set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME "${file}"
            LIBRARY_OUTPUT_DIRECTORY "${activation_fixture_dir}"
            BUILD_RPATH "$<TARGET_FILE_DIR:tolvrek_com>")
        set(activation_fixture_targets ${activation_fixture_targets} ${target} PARENT_SCOPE)
    endfunction()

    set(activation_fixture_targets "")
    converter_fixture(Good.dll)
    converter_fixture(NoTypeLib.dll FIXTURE_NO_TYPELIB)
    converter_fixture(OtherNames.dll FIXTURE_OTHER_NAMES)
    converter_fixture(NoEntry.dll FIXTURE_NO_ENTRY)
    converter_fixture(NoClass.dll FIXTURE_NO_CLASS)
    converter_fixture(Refuses.dll FIXTURE_FACTORY_REFUSES)
    converter_fixture(NoInterface.dll FIXTURE_NO_INTERFACE)

    # Built for another processor: 32-bit, without the C library.
    add_custom_command(
        OUTPUT "${activation_fixture_dir}/X86.dll"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${activation_fixture_dir}"
        COMMAND gcc -m32 -nostdlib -shared -fPIC -I "${PROJECT_SOURCE_DIR}"
                -o "${activation_fixture_dir}/X86.dll"
                "${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/x86_fixture.c"
        DEPENDS tests/fixtures/x86_fixture.c "${PROJECT_SOURCE_DIR}/platform/com/typelib_embed.h"
        VERBATIM)
    add_custom_target(activation_fixture_x86 DEPENDS "${activation_fixture_dir}/X86.dll")

    tolvrek_tests(tolvrek_activation_tests
        SOURCES tests/activation_test.cpp
        DEPS tolvrek_activation tolvrek_testing)
    target_compile_definitions(tolvrek_activation_tests PRIVATE
        ACTIVATION_FIXTURE_DIR="${activation_fixture_dir}")
    add_dependencies(tolvrek_activation_tests ${activation_fixture_targets} activation_fixture_x86)
endif()
