# korhost upload of a 512 MiB file to @tus/server (Node) on 127.0.0.1, beside
# curl sending the same chunks, interleaved in one run. Needs korhost and the
# server's modules in tus-server/ of the build folder; skips without Node,
# the modules or curl.
if(TARGET korhost AND TARGET uikit)
  davrel_add_bench(tus_upload SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tus_upload.cpp LIBS)
  add_dependencies(bench_tus_upload korhost)
  if(TARGET uikit_tus_server_modules)
    add_dependencies(bench_tus_upload uikit_tus_server_modules)
  endif()
  target_compile_definitions(bench_tus_upload PRIVATE KORHOST_PATH="$<TARGET_FILE:korhost>"
    TUS_NODE_DIR="${CMAKE_BINARY_DIR}/tus-server" TUS_BENCH_DIR="${CMAKE_BINARY_DIR}/benchtmp")
endif()
