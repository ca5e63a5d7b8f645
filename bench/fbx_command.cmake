# The whole `korhost export FbxOutput` (binary, both rigs) against a process
# writing the exported file's bytes once, interleaved.
if(TARGET korhost AND TARGET fbxoutput)
  davrel_add_bench(fbx_command SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fbx_command.cpp LIBS)
  add_dependencies(bench_fbx_command korhost fbxoutput)
  target_compile_definitions(bench_fbx_command PRIVATE KORHOST_PATH="$<TARGET_FILE:korhost>"
    BENCH_WORK_DIR="${CMAKE_BINARY_DIR}/benchtmp")
endif()
