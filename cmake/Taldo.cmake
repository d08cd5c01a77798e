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
