# FBX export speed against the BVH export of the same take, and the FBX
# export's peak heap use at two lengths.
# Both plug-ins are loaded from the build, as the host loads them.
if(TARGET fbxoutput AND TARGET bvhoutput AND TARGET korhost_lib)
  davrel_add_bench(fbx_export SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fbx_export.cpp ${CMAKE_CURRENT_SOURCE_DIR}/heap_count.cpp
                   LIBS korhost_lib korframework tav dvtypes)
  add_dependencies(bench_fbx_export fbxoutput bvhoutput)
endif()
