find_package(GTest REQUIRED)

# qm_test_code(target): compile options of the code of tests (not of the code they test). It
# is compiled for the time it takes, which is most of a build: at -O1 where the build type
# optimises (the code under test keeps the build type's level) and with line tables only where
# it has debug info, which is enough for every backtrace, sanitizer report and failure line.
# Together they halve the compile time of a test source.
function(qm_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>
                         $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endfunction()

# qm_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS threaded browser x11 ...]
#             [TIMEOUT seconds])
# One test binary is one CTest test: browser and X tests share one real browser or X server
# per binary. Tests labelled "threaded" also run under ThreadSanitizer; in the TSan build only
# those are built.
function(qm_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(QM_TSAN AND NOT "threaded" IN_LIST T_LABELS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  qm_test_code(${T_NAME})
  add_dependencies(qm_tests ${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qm_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    QM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    QM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
