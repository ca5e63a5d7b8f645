# Dense products, Cholesky and QR of davrel::Matrix side by side with Eigen
# (same flags) and single-threaded OpenBLAS.
find_package(Eigen3 3.4 QUIET NO_MODULE)
# The single-threaded build of OpenBLAS where it is installed beside the
# threaded one (libopenblas0-serial).
find_library(MATH_PRODUCTS_OPENBLAS NAMES libopenblas.so.0 openblas PATH_SUFFIXES openblas-serial)
find_path(MATH_PRODUCTS_CBLAS_DIR cblas.h PATH_SUFFIXES openblas-pthread openblas-serial openblas)
if(TARGET Eigen3::Eigen AND MATH_PRODUCTS_OPENBLAS AND MATH_PRODUCTS_CBLAS_DIR)
  davrel_add_bench(math_products SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/math_products.cpp
                   LIBS davrel_math Eigen3::Eigen ${MATH_PRODUCTS_OPENBLAS})
  target_include_directories(bench_math_products PRIVATE ${MATH_PRODUCTS_CBLAS_DIR})
endif()
