# tessaly_test(<name> LABEL unit|integration|e2e SOURCES <files...> [LIBS <targets...>] [TIMEOUT <s>]
#              [SKIPPABLE <Suite.Case...>] [SEPARATE <Suite.Case...>])
#
# Builds a GoogleTest program and registers it with CTest. Every test runs under tessaly-test-env, which
# gives it its own TESSALY_ROOT and XDG_DATA_HOME, and TESSALY_TEST_ARTIFACTS naming the folder
# test-artifacts/<name> of the build tree for what outlives the run (screenshots); integration and e2e tests
# also get a private session bus.
# SKIPPABLE names the cases that skip themselves where the machine cannot run them (GTEST_SKIP): each runs as
# a CTest test of its own, <name>:<Suite.Case>, which CTest reports as skipped when the case skipped.
# SEPARATE names the cases that need a process of their own (state the process keeps for its life): each runs
# as a CTest test of its own, <name>:<Suite.Case>, too.
function(tessaly_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;SKIPPABLE;SEPARATE" ${ARGN})
    if(NOT T_LABEL MATCHES "^(unit|integration|e2e)$")
        message(FATAL_ERROR "tessaly_test(${name}): LABEL must be unit, integration or e2e")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} tessaly_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    set(env_args)
    if(NOT T_LABEL STREQUAL "unit")
        set(env_args --bus)
    endif()
    set(filter)
    if(T_SKIPPABLE OR T_SEPARATE)
        set(apart ${T_SKIPPABLE} ${T_SEPARATE})
        list(JOIN apart ":" own)
        set(filter "--gtest_filter=-${own}")
    endif()
    set(artifacts --artifacts "${CMAKE_BINARY_DIR}/test-artifacts/${name}")
    add_test(NAME ${name} COMMAND tessaly-test-env ${env_args} ${artifacts} -- $<TARGET_FILE:${name}> ${filter})
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    foreach(case IN LISTS T_SKIPPABLE)
        add_test(NAME ${name}:${case}
                 COMMAND tessaly-test-env ${env_args} ${artifacts} -- $<TARGET_FILE:${name}> --gtest_filter=${case})
        set_tests_properties(${name}:${case} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                                                        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] ${case}")
    endforeach()
    foreach(case IN LISTS T_SEPARATE)
        add_test(NAME ${name}:${case}
                 COMMAND tessaly-test-env ${env_args} ${artifacts} -- $<TARGET_FILE:${name}> --gtest_filter=${case})
        set_tests_properties(${name}:${case} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    endforeach()
endfunction()
