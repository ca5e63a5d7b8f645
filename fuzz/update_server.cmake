# The update server's reply parser and the client's consume loop (libuikit)
# over arbitrary bytes. The protocol's source is compiled in directly, so
# that the target also builds where libuikit is not configured
# (DAVREL_FUZZ_ONLY).
if(Qt6_FOUND AND TARGET dvcommon_core AND EXISTS ${PROJECT_SOURCE_DIR}/uikit/src/update/serverresponseparser.cpp)
  davrel_add_fuzzer(update_server
                    SOURCES ${F}/fuzz_update_server.cpp
                            ${PROJECT_SOURCE_DIR}/uikit/src/update/serverresponseparser.cpp
                            ${PROJECT_SOURCE_DIR}/uikit/src/update/serverresponseparser.h
                    LIBS Qt6::Core dvcommon_core dvtypes)
  if(TARGET fuzz_update_server)
    target_include_directories(fuzz_update_server PRIVATE ${PROJECT_SOURCE_DIR}/uikit/src)
    set_target_properties(fuzz_update_server PROPERTIES AUTOMOC ON)
  endif()
endif()
