# FBX kit writing speed and memory: binary and ASCII against the fwrite and
# to_chars limits.
if(TARGET fbxkit)
  davrel_add_bench(fbx_kit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fbx_kit.cpp ${CMAKE_CURRENT_SOURCE_DIR}/heap_count.cpp LIBS fbxkit)
endif()
