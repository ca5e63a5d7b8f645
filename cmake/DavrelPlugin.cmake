# davrel_add_plugin(<target> SOURCES <files...> [LIBS <libs...>] [FROM_HOST])
#
# Builds a Qt plug-in: a MODULE library with AUTOMOC (and AUTOUIC/AUTORCC),
# hidden visibility, the plug-in framework, output in ${DAVREL_PLUGIN_DIR}.
# The motion engine is never linked: its symbols come from the host's
# process. With FROM_HOST the types library is not linked either (the KORX
# reader and the timecode plug-in resolve it from the host): static
# libraries among LIBS (the math library, say) are then linked by their
# archive file with their usage requirements, so that their own link to the
# types library does not reach the plug-in.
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
  target_link_libraries(${target} PRIVATE korframework)
  if(P_FROM_HOST)
    foreach(lib ${P_LIBS})
      set(kind "")
      if(TARGET ${lib})
        get_target_property(kind ${lib} TYPE)
      endif()
      if(kind STREQUAL "STATIC_LIBRARY")
        add_dependencies(${target} ${lib})
        target_link_libraries(${target} PRIVATE $<TARGET_FILE:${lib}>)
        target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
        target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
      else()
        target_link_libraries(${target} PRIVATE ${lib})
      endif()
    endforeach()
  else()
    target_link_libraries(${target} PRIVATE dvtypes ${P_LIBS})
  endif()
  davrel_own(${target})
  set_property(GLOBAL APPEND PROPERTY DAVREL_PLUGINS ${target})
endfunction()
