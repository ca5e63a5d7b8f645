# The binary and text readers of Matrix, Vector, Quaternion and Tensor.
if(TARGET davrel_math)
  davrel_add_fuzzer(math_forms SOURCES ${F}/fuzz_math_forms.cpp LIBS davrel_math)
endif()
