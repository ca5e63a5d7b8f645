# BVH export speed: the writer against a plain to_chars writer over the same poses.
if(TARGET bvhoutput_objects AND TARGET korhost_lib)
  davrel_add_bench(bvh_export SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bvh_export.cpp
                   LIBS bvhoutput_objects korhost_lib tav dvtypes)
endif()
