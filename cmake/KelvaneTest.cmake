# The fonts the tests run with: only the faces the Makefile's DEPS install (fonts-dejavu-core,
# fonts-liberation2), seen through a font configuration of their own, so that whatever else a
# machine has installed (or its own font settings) cannot change a result. Liberation Mono and
# Liberation Sans are the faces the windows use; DejaVu is there for tests that set it on
# purpose, to show a behaviour holds in another family.
set(KELVANE_TEST_FONT_FILES
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
  /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf
  /usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf
  /usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf
  /usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf)
set(KELVANE_TEST_FONTS_DIR ${CMAKE_BINARY_DIR}/test-fonts)
file(REMOVE_RECURSE ${KELVANE_TEST_FONTS_DIR}/files)
file(MAKE_DIRECTORY ${KELVANE_TEST_FONTS_DIR}/files)
foreach(font ${KELVANE_TEST_FONT_FILES})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "The font ${font} that the tests run with is missing; `make deps` installs it.")
  endif()
  get_filename_component(font_name ${font} NAME)
  file(CREATE_LINK ${font} ${KELVANE_TEST_FONTS_DIR}/files/${font_name} SYMBOLIC)
endforeach()
file(WRITE ${KELVANE_TEST_FONTS_DIR}/fonts.conf [=[<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<!-- Generated at configure time: the tests' fonts and nothing else. -->
<fontconfig>
  <dir>]=] "${KELVANE_TEST_FONTS_DIR}/files" [=[</dir>
  <cachedir>]=] "${KELVANE_TEST_FONTS_DIR}/cache" [=[</cachedir>
  <alias><family>sans-serif</family><prefer><family>Liberation Sans</family><family>DejaVu Sans</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>Liberation Mono</family><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
]=])

# kelvane_test(NAME SOURCES... LIBS lib... [QT core|gui])
# One line per test program. QT core gives it a QCoreApplication main, QT gui a
# QApplication main (both run headless); without QT it uses GoogleTest's own main.
function(kelvane_test name)
  cmake_parse_arguments(KT "" "QT" "LIBS;SOURCES" ${ARGN})
  set(srcs ${KT_SOURCES} ${KT_UNPARSED_ARGUMENTS})
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${KT_LIBS} GTest::gtest GTest::gmock)
  # Tests are no layer: they include from the tree's root.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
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
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false;FONTCONFIG_FILE=${KELVANE_TEST_FONTS_DIR}/fonts.conf"
    TIMEOUT 300)
endfunction()
