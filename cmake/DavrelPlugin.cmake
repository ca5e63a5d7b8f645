include_guard(GLOBAL)

# davrel_add_plugin(<target>
#     SOURCES <files...>          sources, headers, .ui forms and .qrc files
#     [LIBS <libs...>]            what the plug-in (and its tests) link
#     [FROM_HOST]                 take the types library from the host's process
#     [OUTPUT_DIR <dir>]          default: ${DAVREL_PLUGIN_DIR}
#     [OUTPUT_NAME <name>]        the file lib<name>.so; default: <target>
#     [TESTS [<files...>]]        GoogleTest files; TESTS alone: tests/test_*.cpp
#     [TEST_LIBS <libs...>]       what the tests link besides the plug-in's code
#                                 and the plug-ins' test support
#     [TEST_LABELS <labels...>]   CTest labels; default: <target>
#     [TEST_DEPENDS <targets...>] built before the tests run (korhost, other plug-ins);
#                                 those this build leaves out are passed over
#     [EXTERNAL_TESTS <files...>] GoogleTest files that need an outside program;
#                                 labelled TEST_LABELS and external
#     [TEST_EXTRA <files...>]     compiled into every test program (test helpers)
#     [CONDITION <condition...>]  an if() condition; when false, nothing is made
#
# Builds a Qt plug-in: its sources are compiled once (AUTOMOC, AUTOUIC,
# AUTORCC) into the object library <target>_objects, which the MODULE library
# <target> and the tests <target>_test_* link. An options page is a .ui
# form (included as "ui_<name>.h"), which the tests see as well. Hidden
# visibility, the plug-in framework, output in OUTPUT_DIR; the tests depend
# on the built plug-in. The motion engine is never linked: its
# symbols come from the host's process. With FROM_HOST the types library is
# not linked either (the KORX reader and the timecode plug-in resolve it from
# the host): static libraries among LIBS (the math library, say) are then
# linked by their archive file with their usage requirements, so that their
# own link to the types library does not reach the plug-in.
#
# SOURCES that are only $<TARGET_OBJECTS:...> of an object library made by
# the caller are linked as they are, without an object library of their own.
function(davrel_add_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 P "FROM_HOST" "OUTPUT_DIR;OUTPUT_NAME"
    "SOURCES;LIBS;TESTS;TEST_LIBS;TEST_LABELS;TEST_DEPENDS;EXTERNAL_TESTS;TEST_EXTRA;CONDITION")
  davrel_check_arguments("davrel_add_plugin(${target})" P SOURCES LIBS TESTS TEST_LIBS TEST_DEPENDS EXTERNAL_TESTS
    TEST_EXTRA)
  if(DEFINED P_CONDITION AND NOT (${P_CONDITION}))
    return()
  endif()
  if(NOT P_SOURCES)
    message(FATAL_ERROR "davrel_add_plugin(${target}): no SOURCES")
  endif()
  if(NOT P_OUTPUT_DIR)
    set(P_OUTPUT_DIR ${DAVREL_PLUGIN_DIR})
  endif()

  set(prebuilt ON)
  foreach(src ${P_SOURCES})
    if(NOT src MATCHES "^\\$<TARGET_OBJECTS:")
      set(prebuilt OFF)
    endif()
  endforeach()

  add_library(${target} MODULE)
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR})
  if(P_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  endif()
  if(prebuilt)
    # The caller's object library; the caller decides about AUTOMOC.
    target_sources(${target} PRIVATE ${P_SOURCES})
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
    set(code ${target})
  else()
    set(code ${target}_objects)
    add_library(${code} OBJECT ${P_SOURCES})
    set_target_properties(${code} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
    # The forms that AUTOUIC makes from .ui files are seen by the tests too.
    target_include_directories(${code} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
      INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/${code}_autogen/include)
    davrel_own(${code})
    target_link_libraries(${target} PRIVATE ${code})
  endif()

  target_link_libraries(${code} PUBLIC korframework)
  if(NOT P_FROM_HOST)
    target_link_libraries(${code} PUBLIC dvtypes)
  endif()
  foreach(lib ${P_LIBS})
    set(kind "")
    if(TARGET ${lib})
      get_target_property(kind ${lib} TYPE)
    endif()
    if(kind STREQUAL "OBJECT_LIBRARY" AND NOT code STREQUAL target)
      # Objects reach only the targets that link their library directly.
      target_link_libraries(${code} PUBLIC ${lib})
      target_link_libraries(${target} PRIVATE ${lib})
    elseif(P_FROM_HOST AND kind STREQUAL "STATIC_LIBRARY")
      add_dependencies(${target} ${lib})
      target_link_libraries(${target} PRIVATE $<TARGET_FILE:${lib}>)
      target_include_directories(${code} PUBLIC $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_options(${code} PUBLIC $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
      target_compile_definitions(${code} PUBLIC $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
    else()
      target_link_libraries(${code} PUBLIC ${lib})
    endif()
  endforeach()
  davrel_own(${target})
  set_property(GLOBAL APPEND PROPERTY DAVREL_PLUGINS ${target})

  if(NOT DEFINED P_TESTS AND NOT "TESTS" IN_LIST P_KEYWORDS_MISSING_VALUES AND NOT P_EXTERNAL_TESTS)
    return()
  endif()
  if(prebuilt)
    message(FATAL_ERROR "davrel_add_plugin(${target}): TESTS needs the plug-in's own SOURCES")
  endif()
  if(NOT P_TEST_LABELS)
    set(P_TEST_LABELS ${target})
  endif()
  set(support)
  if(TARGET davrel_plugin_testsupport)
    set(support davrel_plugin_testsupport)
  endif()
  set(test_args LIBS ${code} ${P_LIBS} ${P_TEST_LIBS} ${support} DEPENDS ${target} ${P_TEST_DEPENDS})
  if(P_TEST_EXTRA)
    list(APPEND test_args EXTRA ${P_TEST_EXTRA})
  endif()
  # The tests run the built plug-in too (through the stand-in host, say).
  if(DEFINED P_TESTS OR "TESTS" IN_LIST P_KEYWORDS_MISSING_VALUES)
    set(sources)
    if(P_TESTS)
      set(sources SOURCES ${P_TESTS})
    endif()
    davrel_add_tests(${target} ${sources} ${test_args} LABELS ${P_TEST_LABELS})
  endif()
  if(P_EXTERNAL_TESTS)
    davrel_add_tests(${target} SOURCES ${P_EXTERNAL_TESTS} ${test_args} LABELS ${P_TEST_LABELS} external)
  endif()
endfunction()
