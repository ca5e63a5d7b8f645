# KORX import speed and memory: the reader (import and the fetching of every
# frame) against an expat scan that converts every number, python3's
# ElementTree parse and xmllint's streaming parse of the same 10,000-frame
# file, and its peak memory for 10,000 to 160,000 frames (files written by the
# korhost command through the KORX writer on first run).
find_package(EXPAT)
if(TARGET korxreader AND TARGET korhost_lib AND TARGET EXPAT::EXPAT)
  davrel_add_bench(korx_import SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/korx_import.cpp
                   LIBS korxreader korhost_lib EXPAT::EXPAT)
  target_compile_definitions(bench_korx_import PRIVATE DAVREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(TARGET korhost AND TARGET korxexport)
    add_dependencies(bench_korx_import korhost korxexport)
  endif()
endif()
