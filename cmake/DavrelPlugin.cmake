# davrel_add_plugin(<target> SOURCES <files...> [LIBS <libs...>] [FROM_HOST])
#
# Builds a Qt plug-in: a MODULE library with AUTOMOC (and AUTOUIC/AUTORCC),
# hidden visibility, the plug-in framework, output in ${DAVREL_PLUGIN_DIR}.
# The motion engine is never linked: its symbols come from the host's
# process. With FROM_HOST the types library is not linked either (the KORX
# reader and the timecode plug-in resolve it from the host).
function(davrel_add_plugin target)
  cmake_parse_arguments(P "FROM_HOST" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    AUTOMOC ON
    AUTOUIC ON
    AUTORCC ON
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${DAVREL_PLUGIN_DIR})
  target_link_libraries(${target} PRIVATE korframework ${P_LIBS})
  if(NOT P_FROM_HOST)
    target_link_libraries(${target} PRIVATE dvtypes)
  endif()
  davrel_own(${target})
  set_property(GLOBAL APPEND PROPERTY DAVREL_PLUGINS ${target})
endfunction()
