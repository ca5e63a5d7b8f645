# The firmware-update job configuration (libuikit) over arbitrary files, and
# korhost's explanation of a file that gives none. The sources are compiled
# in directly, so that the target also builds where libuikit is not
# configured (DAVREL_FUZZ_ONLY).
set(UC_SOURCE ${PROJECT_SOURCE_DIR}/uikit/src/device/updateconfigloader.cpp)
set(UC_PROBLEM ${PROJECT_SOURCE_DIR}/platform/korhost/src/configurationproblem.cpp)
if(Qt6_FOUND AND TARGET dvcommon_journal AND EXISTS ${UC_SOURCE})
  davrel_add_fuzzer(update_config SOURCES ${F}/fuzz_update_config.cpp ${UC_SOURCE} ${UC_PROBLEM}
                    LIBS Qt6::Core dvcommon_journal dvtypes)
  if(TARGET fuzz_update_config)
    target_include_directories(fuzz_update_config PRIVATE ${PROJECT_SOURCE_DIR}/uikit/src
                                                          ${PROJECT_SOURCE_DIR}/platform/korhost/src)
  endif()
endif()
