# libuikit's tests. test_filetransfer*.cpp run in every build, the
# ThreadSanitizer build too; other tests only outside it.
if(NOT DAVREL_BUILD_TESTS)
  return()
endif()
set(UIKIT_T ${UIKIT_DIR}/tests)
file(GLOB UIKIT_THREAD_TESTS CONFIGURE_DEPENDS ${UIKIT_T}/test_filetransfer*.cpp)
file(GLOB UIKIT_OTHER_TESTS CONFIGURE_DEPENDS ${UIKIT_T}/test_*.cpp)
if(UIKIT_THREAD_TESTS)
  list(REMOVE_ITEM UIKIT_OTHER_TESTS ${UIKIT_THREAD_TESTS})
endif()
# The update-server tests exchange settings trees with libuikit (each side
# with its own copy of the common library); the client's tests also need
# openssl for their certificates (label external) and run in the
# ThreadSanitizer build.
file(GLOB UIKIT_UPDATE_TESTS CONFIGURE_DEPENDS ${UIKIT_T}/test_updateserver*.cpp)
file(GLOB UIKIT_UPDATE_THREAD_TESTS CONFIGURE_DEPENDS ${UIKIT_T}/test_updateserver_client*.cpp)
if(UIKIT_UPDATE_TESTS)
  list(REMOVE_ITEM UIKIT_OTHER_TESTS ${UIKIT_UPDATE_TESTS})
endif()
set(UIKIT_TESTS ${UIKIT_THREAD_TESTS})
if(NOT DAVREL_THREADS_ONLY)
  list(APPEND UIKIT_TESTS ${UIKIT_OTHER_TESTS})
endif()
# A test that calls into the common library's thread base links its own
# copy, as every module does.
if(UIKIT_TESTS)
  # Debian's Qt is not built for ThreadSanitizer: tsan_suppressions.cpp
  # suppresses reports inside Qt's own frames (ours are still checked).
  davrel_add_tests(uikit LIBS uikit dvcommon_journal Qt6::Network LABELS uikit SOURCES ${UIKIT_TESTS}
                   EXTRA ${UIKIT_T}/tsan_suppressions.cpp ${UIKIT_T}/qt_environment.cpp)
  foreach(src ${UIKIT_TESTS})
    get_filename_component(base ${src} NAME_WE)
    target_include_directories(uikit_${base} PRIVATE ${UIKIT_T})
  endforeach()
endif()
set(UIKIT_UPDATE_PLAIN ${UIKIT_UPDATE_TESTS})
if(UIKIT_UPDATE_THREAD_TESTS)
  list(REMOVE_ITEM UIKIT_UPDATE_PLAIN ${UIKIT_UPDATE_THREAD_TESTS})
endif()
if(UIKIT_UPDATE_PLAIN AND NOT DAVREL_THREADS_ONLY)
  davrel_add_tests(uikit LIBS uikit dvcommon_journal dvcommon_core Qt6::Network LABELS uikit
                   SOURCES ${UIKIT_UPDATE_PLAIN} EXTRA ${UIKIT_T}/tsan_suppressions.cpp ${UIKIT_T}/qt_environment.cpp
                   INCLUDES ${UIKIT_T})
endif()
if(UIKIT_UPDATE_THREAD_TESTS)
  davrel_add_tests(uikit LIBS uikit dvcommon_journal dvcommon_core Qt6::Network LABELS uikit external
                   SOURCES ${UIKIT_UPDATE_THREAD_TESTS}
                   EXTRA ${UIKIT_T}/tsan_suppressions.cpp ${UIKIT_T}/qt_environment.cpp
                   INCLUDES ${UIKIT_T})
  if(TARGET korhost)
    foreach(src ${UIKIT_UPDATE_THREAD_TESTS})
      get_filename_component(base ${src} NAME_WE)
      target_compile_definitions(uikit_${base} PRIVATE KORHOST_PATH="$<TARGET_FILE:korhost>")
      add_dependencies(uikit_${base} korhost)
    endforeach()
  endif()
endif()

if(NOT DAVREL_THREADS_ONLY)
  add_test(NAME uikit_exports
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:uikit>
                   "-DHIDDEN=$<TARGET_FILE:dvcommon_core>,$<TARGET_FILE:dvcommon_journal>,$<TARGET_FILE:davrel_math>"
                   -DEXPORTED=$<TARGET_FILE:dvcommon_qt>
                   -P ${UIKIT_T}/check_exports.cmake)
  set_tests_properties(uikit_exports PROPERTIES LABELS uikit)
endif()

# The loopback run a person starts: a recorder child process, one recording
# and its file, checked by size and SHA-256 on both sides.
if(TARGET korhost AND NOT DAVREL_THREADS_ONLY)
  add_test(NAME uikit_korhost_remote_recording
           COMMAND korhost remote-recording --seconds 1 --out ${CMAKE_CURRENT_BINARY_DIR}/remote-recording.bin)
  set_tests_properties(uikit_korhost_remote_recording PROPERTIES LABELS "uikit;korhost" TIMEOUT 180
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
