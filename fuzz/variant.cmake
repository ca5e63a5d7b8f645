# Variant's bounded binary reader and its text reader.
if(TARGET dvcommon_core)
  davrel_add_fuzzer(variant SOURCES ${F}/fuzz_variant.cpp LIBS dvcommon_core)
endif()
