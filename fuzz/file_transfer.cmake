# The file-transfer protocol's endpoints (libuikit) over arbitrary
# datagrams. The protocol's sources are compiled in directly, so that the
# target also builds where libuikit is not configured (DAVREL_FUZZ_ONLY).
if(Qt6_FOUND AND TARGET dvcommon_journal AND EXISTS ${PROJECT_SOURCE_DIR}/uikit/src/filetransfer)
  file(GLOB FT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/uikit/src/filetransfer/*.cpp)
  davrel_add_fuzzer(file_transfer SOURCES ${F}/fuzz_file_transfer.cpp ${FT_SOURCES}
                    LIBS Qt6::Core Qt6::Network dvcommon_journal dvtypes)
  if(TARGET fuzz_file_transfer)
    target_include_directories(fuzz_file_transfer PRIVATE ${PROJECT_SOURCE_DIR}/uikit/src)
  endif()
endif()
