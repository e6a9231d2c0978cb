# kelvane_test(NAME SOURCES... LIBS lib... [QT core|gui])
# One line per test program. QT core gives it a QCoreApplication main, QT gui a
# QApplication main (both run headless); without QT it uses GoogleTest's own main.
function(kelvane_test name)
  cmake_parse_arguments(KT "" "QT" "LIBS;SOURCES" ${ARGN})
  set(srcs ${KT_SOURCES} ${KT_UNPARSED_ARGUMENTS})
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gmock)
  if(KT_QT STREQUAL "core")
    target_link_libraries(${name} PRIVATE testmain_core)
  elseif(KT_QT STREQUAL "gui")
    target_link_libraries(${name} PRIVATE testmain_gui)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE KELVANE_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false"
    TIMEOUT 300)
endfunction()
