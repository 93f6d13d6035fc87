# The node wrapper interfaces and the settings store sit on the COM layer.
target_sources(tolvrek_xml PRIVATE node_wrappers.cpp xml_ini.cpp)
target_link_libraries(tolvrek_xml PUBLIC tolvrek_com)

if(TOLVREK_TESTS)
    tolvrek_tests(tolvrek_xml_ini_tests
        SOURCES tests/node_wrappers_test.cpp tests/xml_ini_test.cpp
        DEPS tolvrek_xml tolvrek_testing)
endif()
