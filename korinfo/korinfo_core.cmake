# The readers and the output of korinfo as a static library. Included by
# korinfo/CMakeLists.txt and by the fuzz build (which does not add the
# korinfo folder), so it must not assume anything else of that folder.
if(TARGET korinfo_core)
  return()
endif()
get_filename_component(_korinfo_dir ${CMAKE_CURRENT_LIST_DIR} ABSOLUTE)
add_library(korinfo_core STATIC
  ${_korinfo_dir}/korinfo_output.cpp
  ${_korinfo_dir}/korinfo_kor.cpp
  ${_korinfo_dir}/korinfo_korx.cpp
  ${_korinfo_dir}/korinfo_run.cpp)
target_include_directories(korinfo_core PUBLIC ${_korinfo_dir})
target_link_libraries(korinfo_core PUBLIC dvcommon_core davrel_math dvtypes)
davrel_own(korinfo_core)
