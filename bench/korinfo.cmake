# korinfo on a 2 GB binary recording whose archive sits at its end and on a
# 1 GB KORX file, against `head -c 16384` of the same files.
if(TARGET korinfo)
  find_program(KORINFO_BENCH_HEAD head)
  davrel_add_bench(korinfo SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/korinfo.cpp LIBS dvcommon_core)
  target_compile_definitions(bench_korinfo PRIVATE
    KORINFO_EXE="$<TARGET_FILE:korinfo>"
    KORINFO_HEAD_EXE="${KORINFO_BENCH_HEAD}"
    KORINFO_BENCH_DIR="${CMAKE_BINARY_DIR}/benchtmp")
  # The recordings are written with the korinfo tests' fixtures.
  target_include_directories(bench_korinfo PRIVATE ${PROJECT_SOURCE_DIR}/korinfo/tests)
  add_dependencies(bench_korinfo korinfo)
endif()
