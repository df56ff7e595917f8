# kestrin_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable; each test case becomes a CTest test.
function(kestrin_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KESTRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KESTRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()

# kestrin_add_fuzz_replay(<target> <Entry> LIBS <targets...>)
# A test that feeds every seed (fuzz/corpus/<target>/) and every input that once broke the fuzz
# target (fuzz/regressions/<target>/) to its entry function kestrin::fuzz::<entry>, whose source
# is fuzz/entries/<Entry>.cpp.
function(kestrin_add_fuzz_replay target entryFile)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  string(SUBSTRING ${entryFile} 0 1 first)
  string(TOLOWER ${first} first)
  string(SUBSTRING ${entryFile} 1 -1 rest)
  kestrin_add_test(fuzz_replay_${target}
    SOURCES ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayTest.cpp
            ${PROJECT_SOURCE_DIR}/fuzz/entries/${entryFile}.cpp
    LIBS ${ARG_LIBS}
    LABELS fuzz)
  target_include_directories(fuzz_replay_${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(fuzz_replay_${target} PRIVATE
    KESTRIN_FUZZ_TARGET="${target}" KESTRIN_FUZZ_ENTRY=${first}${rest})
endfunction()
