# The whole `korhost import` of a KORX file against a process parsing it with
# expat and converting every number, interleaved.
find_package(EXPAT)
if(TARGET korhost AND TARGET korximport AND TARGET korxexport AND TARGET EXPAT::EXPAT)
  davrel_add_bench(korx_import_command SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/korx_import_command.cpp
                   LIBS EXPAT::EXPAT)
  add_dependencies(bench_korx_import_command korhost korximport korxexport)
  target_compile_definitions(bench_korx_import_command PRIVATE KORHOST_PATH="$<TARGET_FILE:korhost>"
    BENCH_WORK_DIR="${CMAKE_BINARY_DIR}/benchtmp")
endif()
