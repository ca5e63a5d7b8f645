# A 512 MB file through the whole file-transfer protocol (libuikit: start,
# stop, TCP stream, close) over 127.0.0.1, beside a plain QTcpSocket copy
# that also writes the file. Each run is a child process, so that the peak
# memory of each side is its own.
if(TARGET uikit)
  davrel_add_bench(file_transfer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/file_transfer.cpp
    LIBS uikit dvcommon_journal Qt6::Network)
  target_include_directories(bench_file_transfer PRIVATE ${PROJECT_SOURCE_DIR}/uikit/tests)
  target_compile_definitions(bench_file_transfer PRIVATE FT_BENCH_DIR="${CMAKE_BINARY_DIR}/benchtmp")
endif()
