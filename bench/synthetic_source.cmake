# The synthetic recording's share of a BVH export: a null exporter that
# fetches every pose against the BVH writer over the same live source.
if(TARGET bvhoutput_objects AND TARGET korhost_lib)
  davrel_add_bench(synthetic_source SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/synthetic_source.cpp
                   LIBS bvhoutput_objects korhost_lib tav dvtypes)
endif()
