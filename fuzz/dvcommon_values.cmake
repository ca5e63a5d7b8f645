# The bounded binary readers and the text readers of the common library's
# value classes (BinaryObject, LabelList, IntList, MatrixArray).
if(TARGET dvcommon_core)
  davrel_add_fuzzer(dvcommon_values SOURCES ${F}/fuzz_dvcommon_values.cpp LIBS dvcommon_core)
endif()
