# The KORX reader (libkorximport's parser) over arbitrary bytes. The reader
# library is configured in the fuzz-only build as well; the time-code
# conversion that the host provides to the plug-in is linked here.
if(TARGET korxreader)
  davrel_add_fuzzer(korx_import SOURCES ${F}/fuzz_korx_import.cpp
    LIBS korxreader davrel_timeconversion tav dvtypes)
endif()
