# The FBX export of a long take, both rigs and encodings, against the
# write-once limit of the same bytes and Assimp's FBX exporter.
if(TARGET fbxoutput AND TARGET korhost_lib)
  find_package(assimp QUIET)
  davrel_add_bench(fbx_take SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fbx_take.cpp ${CMAKE_CURRENT_SOURCE_DIR}/heap_count.cpp
                   LIBS korhost_lib korframework tav dvtypes $<$<TARGET_EXISTS:assimp::assimp>:assimp::assimp>)
  if(TARGET assimp::assimp)
    target_compile_definitions(bench_fbx_take PRIVATE BENCH_HAVE_ASSIMP)
  endif()
  add_dependencies(bench_fbx_take fbxoutput)
endif()
