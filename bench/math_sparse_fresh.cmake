# Sparse products made afresh in a plain loop beside Eigen's column-major
# SparseMatrix (no benchmark framework allocating around the results).
find_package(Eigen3 3.4 QUIET NO_MODULE)
if(TARGET Eigen3::Eigen)
  davrel_add_bench(math_sparse_fresh SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/math_sparse_fresh.cpp
    LIBS davrel_math Eigen3::Eigen)
endif()
