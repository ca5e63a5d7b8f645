# The KORX reader's fast road (expat) against its reference reader
# (QXmlStreamReader): the same stores, flags, texts, warnings and host calls
# for every input.
if(TARGET korxreader)
  davrel_add_fuzzer(korx_import_diff SOURCES ${F}/fuzz_korx_import_diff.cpp
    LIBS korxreader davrel_timeconversion tav dvtypes)
endif()
