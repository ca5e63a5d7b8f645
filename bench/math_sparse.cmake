# The sparse types of the math library beside Eigen's SparseMatrix doing the
# same work on the same entries.
find_package(Eigen3 3.4 QUIET NO_MODULE)
if(TARGET Eigen3::Eigen)
  davrel_add_bench(math_sparse SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/math_sparse.cpp
    LIBS davrel_math Eigen3::Eigen benchmark::benchmark_main)
endif()
