# korinfo's two readers (binary recording header and archive, KORX head scan)
# and its output. The fuzz-only build does not add the korinfo folder, so the
# readers' library is defined here from its sources when it does not exist.
if(TARGET dvcommon_core AND EXISTS ${PROJECT_SOURCE_DIR}/korinfo/korinfo_core.cmake)
  include(${PROJECT_SOURCE_DIR}/korinfo/korinfo_core.cmake)
  davrel_add_fuzzer(korinfo SOURCES ${F}/fuzz_korinfo.cpp LIBS korinfo_core)
endif()
