# The settings tree's readers of outside input: the binary archive, the DVF
# text and the JSON text.
if(TARGET dvcommon_core)
  davrel_add_fuzzer(settings_archive SOURCES ${F}/fuzz_settings_archive.cpp LIBS dvcommon_core)
  davrel_add_fuzzer(settings_dvf SOURCES ${F}/fuzz_settings_dvf.cpp LIBS dvcommon_core)
  davrel_add_fuzzer(settings_json SOURCES ${F}/fuzz_settings_json.cpp LIBS dvcommon_core)
endif()
