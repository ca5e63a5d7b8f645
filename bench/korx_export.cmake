# KORX export speed: the writer against a plain to_chars writer.
if(TARGET korxexport_objects AND TARGET korhost_lib)
  davrel_add_bench(korx_export SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/korx_export.cpp
                   LIBS korxexport_objects korhost_lib tav dvtypes benchmark::benchmark_main)
endif()
