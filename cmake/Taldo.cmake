# taldo_library(<name> DEPS <libs...>)
# One static library of all *.cpp in the calling folder.
function(taldo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# taldo_install_program(<target>)
# Installs the program into bin/. The install copies nothing until every program it installs is
# built (the check that the top-level CMakeLists.txt generates from this list).
function(taldo_install_program target)
  install(TARGETS ${target} DESTINATION bin)
  set_property(GLOBAL APPEND PROPERTY TALDO_INSTALLED_PROGRAMS ${target})
endfunction()

# taldo_write_install_check(<file>)
# Writes the install's first step: it fails, naming them, when programs of
# taldo_install_program are not built.
function(taldo_write_install_check file)
  get_property(programs GLOBAL PROPERTY TALDO_INSTALLED_PROGRAMS)
  set(text "set(missing \"\")\n")
  foreach(program ${programs})
    string(APPEND text "if(NOT EXISTS \"$<TARGET_FILE:${program}>\")\n"
                       "  string(APPEND missing \"\\n  $<TARGET_FILE:${program}>\")\n"
                       "endif()\n")
  endforeach()
  string(APPEND text "if(missing)\n"
                     "  message(FATAL_ERROR \"Not built, nothing installed:\${missing}\\n"
                     "Build everything first: cmake --build ${CMAKE_BINARY_DIR}\")\n"
                     "endif()\n")
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

# taldo_tests(<prefix> DEPS <libs...>)
# One test program for each tests/*.cpp of the calling folder; each is one CTest test.
# Every test runs in a temporary TALDO_ROOT of its own (see testing/TestRoot.h).
function(taldo_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${prefix}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT 300
      ENVIRONMENT "TALDO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR};TALDO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()

# Fuzz targets. A fuzz entry point (LLVMFuzzerTestOneInput, and LLVMFuzzerInitialize when it
# needs one) is built twice:
# - in every build as the test <prefix>_<Name>FuzzTest: testing/fuzz/StandaloneDriver.cpp runs
#   every seed (the files of the seed folders, also the inputs that fuzzing found and that were
#   kept there) and a bounded number of variations of them (TALDO_FUZZ_RUNS);
# - with TALDO_FUZZ (clang) as the libFuzzer program <prefix>_<name>_fuzzer, linked against the
#   instrumented copies of the libraries (taldo_fuzz_library), and listed with its seeds and
#   dictionary in <build>/fuzz-targets.txt, which scripts/test.sh runs.
set(TALDO_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                     -fno-omit-frame-pointer)

# taldo_fuzz_variants(<variable> <libraries...>): each library's _fuzz copy where one is
# defined anywhere in the build (decided when the build is generated), else the library.
function(taldo_fuzz_variants out)
  set(result "")
  foreach(lib ${ARGN})
    if(lib MATCHES "::")
      list(APPEND result ${lib})
    else()
      list(APPEND result "$<IF:$<TARGET_EXISTS:${lib}_fuzz>,${lib}_fuzz,${lib}>")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# taldo_fuzz_library(<library>)
# With TALDO_FUZZ: <library>_fuzz, the library's sources built with coverage for the fuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, against the _fuzz copies of its
# dependencies.
function(taldo_fuzz_library lib)
  if(NOT TALDO_FUZZ)
    return()
  endif()
  get_target_property(sources ${lib} SOURCES)
  get_target_property(deps ${lib} LINK_LIBRARIES)
  taldo_fuzz_variants(fuzz_deps ${deps})
  add_library(${lib}_fuzz STATIC EXCLUDE_FROM_ALL ${sources})
  target_compile_options(${lib}_fuzz PRIVATE -fsanitize=fuzzer-no-link ${TALDO_FUZZ_FLAGS})
  target_link_libraries(${lib}_fuzz PUBLIC ${fuzz_deps})
endfunction()

# taldo_fuzz_target(<prefix> <Name> SOURCES <files...> DEPS <libraries...> SEEDS <paths...>
#                   [DICT <file>] [RUNS <n>])
# SEEDS: folders (every file in them) or single files, relative to the calling folder; an input
# that fuzzing found goes into the first folder. RUNS: the variations of the test (300).
function(taldo_fuzz_target prefix name)
  cmake_parse_arguments(ARG "" "DICT;RUNS" "SOURCES;DEPS;SEEDS" ${ARGN})
  set(seeds "")
  foreach(seed ${ARG_SEEDS})
    get_filename_component(path ${seed} ABSOLUTE)
    list(APPEND seeds ${path})
  endforeach()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 300)
  endif()
  set(test ${prefix}_${name}FuzzTest)
  add_executable(${test} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/testing/fuzz/StandaloneDriver.cpp)
  target_link_libraries(${test} PRIVATE ${ARG_DEPS})
  add_test(NAME ${test} COMMAND ${test} ${seeds})
  set_tests_properties(${test} PROPERTIES TIMEOUT 300 ENVIRONMENT "TALDO_FUZZ_RUNS=${ARG_RUNS}")

  if(NOT TALDO_FUZZ)
    return()
  endif()
  string(TOLOWER ${name} lower)
  set(fuzzer ${prefix}_${lower}_fuzzer)
  taldo_fuzz_variants(fuzz_deps ${ARG_DEPS})
  add_executable(${fuzzer} ${ARG_SOURCES})
  target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer ${TALDO_FUZZ_FLAGS})
  target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer ${TALDO_FUZZ_FLAGS})
  target_link_libraries(${fuzzer} PRIVATE ${fuzz_deps})
  set(dict "-")
  if(ARG_DICT)
    get_filename_component(dict ${ARG_DICT} ABSOLUTE)
  endif()
  list(JOIN seeds "|" seed_list)
  set_property(GLOBAL APPEND PROPERTY TALDO_FUZZ_TARGETS
               "${fuzzer}\t$<TARGET_FILE:${fuzzer}>\t${dict}\t${seed_list}")
endfunction()

# taldo_write_fuzz_targets(<file>)
# One line for each fuzz target of taldo_fuzz_target, tab-separated: name, program, dictionary
# ("-" for none), seeds (separated by "|").
function(taldo_write_fuzz_targets file)
  get_property(targets GLOBAL PROPERTY TALDO_FUZZ_TARGETS)
  set(text "")
  foreach(line ${targets})
    string(APPEND text "${line}\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()
