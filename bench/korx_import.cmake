# KORX import speed: the reader against python3's ElementTree parse and
# xmllint's streaming parse of the same 10,000-frame file (written by the
# korhost command through the KORX writer on first run).
if(TARGET korxreader AND TARGET korhost_lib)
  davrel_add_bench(korx_import SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/korx_import.cpp
                   LIBS korxreader korhost_lib)
  target_compile_definitions(bench_korx_import PRIVATE DAVREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(TARGET korhost AND TARGET korxexport)
    add_dependencies(bench_korx_import korhost korxexport)
  endif()
endif()
