# The widgets and themes of libuikit: Qt Widgets and Svg, and the theme
# resources (style sheets and drawings) generated at build time from the
# sources in resources/ and compiled in as the resource "uikit".
set(UIKIT_WIDGETS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(UIKIT_RESOURCES_OUT ${CMAKE_CURRENT_BINARY_DIR}/uikit_resources)
file(GLOB UIKIT_RESOURCE_SOURCES CONFIGURE_DEPENDS
  ${UIKIT_WIDGETS_DIR}/resources/drawings/*.svg.in
  ${UIKIT_WIDGETS_DIR}/resources/drawings/*/*.svg.in
  ${UIKIT_WIDGETS_DIR}/resources/sheets/*.css.in
  ${UIKIT_WIDGETS_DIR}/resources/brand/*)
add_custom_command(
  OUTPUT ${UIKIT_RESOURCES_OUT}/qrc_uikit.cpp
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${UIKIT_WIDGETS_DIR}/resources -DOUTPUT_DIR=${UIKIT_RESOURCES_OUT}
          -P ${UIKIT_WIDGETS_DIR}/resources/generate_resources.cmake
  COMMAND Qt6::rcc --name uikit --output ${UIKIT_RESOURCES_OUT}/qrc_uikit.cpp ${UIKIT_RESOURCES_OUT}/uikit.qrc
  DEPENDS ${UIKIT_RESOURCE_SOURCES} ${UIKIT_WIDGETS_DIR}/resources/generate_resources.cmake
  COMMENT "Generating the theme resources of libuikit"
  VERBATIM)
set_source_files_properties(${UIKIT_RESOURCES_OUT}/qrc_uikit.cpp PROPERTIES SKIP_AUTOGEN ON)
target_sources(uikit PRIVATE ${UIKIT_RESOURCES_OUT}/qrc_uikit.cpp)
target_link_libraries(uikit PUBLIC Qt6::Gui Qt6::Widgets Qt6::Svg)
# The about box's form (AboutBox.ui) is compiled by uic.
set_target_properties(uikit PROPERTIES AUTOUIC ON)

if(DAVREL_THREADS_ONLY)
  return()
endif()

# A small icon theme ("dark" and "light" under :/icons) standing in for the
# host's icons, used by the gallery and the tests.
set(UIKIT_GALLERY_DIR ${UIKIT_DIR}/gallery)
add_executable(uikit-gallery ${UIKIT_GALLERY_DIR}/main.cpp ${UIKIT_GALLERY_DIR}/gallery.cpp
                             ${UIKIT_GALLERY_DIR}/gallery.h ${UIKIT_GALLERY_DIR}/icons/icons.qrc)
set_target_properties(uikit-gallery PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(uikit-gallery PRIVATE uikit Qt6::Widgets davrel_warnings dvcommon_safewrite)

# The widget tests need a QApplication (see tests/qt_environment.cpp) and
# the icon theme; the gallery test builds the gallery itself.
foreach(test test_widgets_themes test_widgets_icons test_widgets_sheets test_widgets_gallery test_widgets_looks test_widgets_contrast
             test_widgets_about test_widgets_panel test_widgets_splitter)
  if(TARGET uikit_${test})
    target_compile_definitions(uikit_${test} PRIVATE UIKIT_TEST_GUI)
    target_sources(uikit_${test} PRIVATE ${UIKIT_GALLERY_DIR}/icons/icons.qrc ${UIKIT_GALLERY_DIR}/gallery.cpp
                                         ${UIKIT_GALLERY_DIR}/gallery.h)
    target_include_directories(uikit_${test} PRIVATE ${UIKIT_GALLERY_DIR})
    set_target_properties(uikit_${test} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_link_libraries(uikit_${test} PRIVATE Qt6::Widgets Qt6::Svg)
  endif()
endforeach()
if(TARGET uikit_test_widgets_gallery)
  add_dependencies(uikit_test_widgets_gallery uikit-gallery)
endif()
