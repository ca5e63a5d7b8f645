# The whole `korhost export BvhOutput` against a process writing the same
# bytes with std::to_chars, interleaved.
if(TARGET korhost AND TARGET bvhoutput)
  davrel_add_bench(bvh_command SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bvh_command.cpp LIBS)
  add_dependencies(bench_bvh_command korhost bvhoutput)
  target_compile_definitions(bench_bvh_command PRIVATE KORHOST_PATH="$<TARGET_FILE:korhost>"
    BENCH_WORK_DIR="${CMAKE_BINARY_DIR}/benchtmp")
endif()
