# korinfo's two readers (binary recording header and archive, KORX head scan)
# and its output.
if(TARGET korinfo_core)
  davrel_add_fuzzer(korinfo SOURCES ${F}/fuzz_korinfo.cpp LIBS korinfo_core)
endif()
