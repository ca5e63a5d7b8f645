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
# The usage statistics' tests (test_update_usage*.cpp) are added at the end.
file(GLOB UIKIT_USAGE_TESTS CONFIGURE_DEPENDS ${UIKIT_T}/test_update_usage*.cpp)
if(UIKIT_USAGE_TESTS)
  list(REMOVE_ITEM UIKIT_OTHER_TESTS ${UIKIT_USAGE_TESTS})
endif()
# The TUS uploader's tests: see the end of this file.
file(GLOB UIKIT_TUS_TESTS CONFIGURE_DEPENDS ${UIKIT_T}/test_update_tus*.cpp)
if(UIKIT_TUS_TESTS)
  list(REMOVE_ITEM UIKIT_OTHER_TESTS ${UIKIT_TUS_TESTS})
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
  davrel_add_tests(uikit LIBS dvcommon_spawn uikit dvcommon_journal Qt6::Network LABELS uikit SOURCES ${UIKIT_TESTS}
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
  davrel_add_tests(uikit LIBS dvcommon_spawn uikit dvcommon_journal dvcommon_core Qt6::Network LABELS uikit
                   SOURCES ${UIKIT_UPDATE_PLAIN} EXTRA ${UIKIT_T}/tsan_suppressions.cpp ${UIKIT_T}/qt_environment.cpp
                   INCLUDES ${UIKIT_T})
endif()
if(UIKIT_UPDATE_THREAD_TESTS)
  davrel_add_tests(uikit LIBS dvcommon_spawn uikit dvcommon_journal dvcommon_core Qt6::Network LABELS uikit external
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

# korhost's remote-recording and phone-camera run as a user runs them.
if(TARGET uikit_test_korhost_filetransfer AND TARGET korhost)
  target_compile_definitions(uikit_test_korhost_filetransfer PRIVATE KORHOST_PATH="$<TARGET_FILE:korhost>"
                             UIKIT_TEST_DATA="${UIKIT_T}/data")
  add_dependencies(uikit_test_korhost_filetransfer korhost)
endif()

# The loopback run a person starts: a recorder child process, one recording
# and its file, checked by size and SHA-256 on both sides.
if(TARGET korhost AND NOT DAVREL_THREADS_ONLY)
  add_test(NAME uikit_korhost_remote_recording
           COMMAND korhost remote-recording --seconds 1 --out ${CMAKE_CURRENT_BINARY_DIR}/remote-recording.bin)
  set_tests_properties(uikit_korhost_remote_recording PROPERTIES LABELS "uikit;korhost" TIMEOUT 180)
  davrel_test_environment(uikit_korhost_remote_recording)
endif()

# Device access (tests/device/): the argon2 command-line cross-check, an
# outside tool (labelled external), and the tests of journal lines, which
# compile the reader and the port list in so that their lines reach the
# test's own logger (libuikit's journal is hidden); the configuration's test
# carries its own update.config resource.
if(NOT DAVREL_THREADS_ONLY)
  davrel_add_tests(uikit LIBS dvcommon_spawn uikit LABELS uikit external SOURCES ${UIKIT_T}/device/test_device_argon2_tool.cpp)
  davrel_add_tests(uikit LIBS dvcommon_spawn dvcommon_journal dvtypes Qt6::Core LABELS uikit
                   SOURCES ${UIKIT_T}/device/test_device_updateconfig.cpp ${UIKIT_T}/device/test_device_udev_journal.cpp
                   EXTRA ${UIKIT_DIR}/src/device/updateconfigloader.cpp ${UIKIT_DIR}/src/device/serialports.cpp
                         ${UIKIT_T}/device/update_config.qrc)
  foreach(t uikit_test_device_updateconfig uikit_test_device_udev_journal)
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES AUTORCC ON)
      target_include_directories(${t} PRIVATE ${UIKIT_DIR}/src)
    endif()
  endforeach()
endif()

# korhost device: what a person sees. Without --show-password no password
# appears on either output; a refused salt gives argon2's reason.
if(TARGET korhost AND NOT DAVREL_THREADS_ONLY)
  set(hex64 "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
  string(REPEAT "${hex64}" 8 hex64)
  # uikit_korhost_device(<name> PASS <regex> FAIL <regexes...> ARGS <arguments...>)
  function(uikit_korhost_device name)
    cmake_parse_arguments(PARSE_ARGV 1 D "" "PASS" "FAIL;ARGS")
    add_test(NAME uikit_korhost_device_${name} COMMAND korhost device ${D_ARGS})
    set_tests_properties(uikit_korhost_device_${name} PROPERTIES LABELS "uikit;korhost"
      PASS_REGULAR_EXPRESSION "${D_PASS}" FAIL_REGULAR_EXPRESSION "${D_FAIL}")
    davrel_test_environment(uikit_korhost_device_${name})
  endfunction()
  uikit_korhost_device(credentials_hidden PASS "\"username\": \"maintain\"" FAIL "${hex64}"
    ARGS credentials --device-id BH10-2-0000ABCD --caller studio-pc --access maintenance)
  uikit_korhost_device(credentials_hidden_pack PASS "\"rootFolder\": \"/media/sdcard\"" FAIL "${hex64}" Tovmur4K
    ARGS credentials --device-id 00A1B2C3 --caller studio-pc --firmware 2.0.0)
  uikit_korhost_device(credentials_shown PASS "\"password\": \"${hex64}\"" FAIL failed
    ARGS credentials --device-id 00A1B2C3 --caller studio-pc --firmware 2.0.0 --show-password)
  uikit_korhost_device(credentials_short_salt PASS "device credentials failed: Salt is too short" FAIL "${hex64}" Tovmur4K
    ARGS credentials --device-id 00A1B2C3 --caller short --firmware 1.6.1 --show-password)
  uikit_korhost_device(serial_ports PASS "\"ports\": \\[" FAIL failed ARGS serial-ports)
  uikit_korhost_device(update_jobs PASS "\"hub-firmware\"" FAIL failed ARGS update-jobs --device-id BH10-2-0000ABCD)
  uikit_korhost_device(update_jobs_config PASS "\"tracker-firmware\"" FAIL failed
    ARGS update-jobs --device-id MT20-00001234 --config ${UIKIT_T}/device/resources/update.config)
endif()

# The usage statistics. test_update_usage.cpp needs no openssl
# and runs in every build, the ThreadSanitizer build too (the upload's
# threads against a closed port and a silent TCP peer);
# test_update_usage_upload*.cpp upload over TLS to the scripted server
# (certificates by openssl: label external). Both run korhost where it is
# built.
set(UIKIT_USAGE_PLAIN ${UIKIT_T}/test_update_usage.cpp)
file(GLOB UIKIT_USAGE_TLS CONFIGURE_DEPENDS ${UIKIT_T}/test_update_usage_upload*.cpp)
foreach(kind PLAIN TLS)
  if(NOT UIKIT_USAGE_${kind})
    continue()
  endif()
  set(labels uikit)
  if(kind STREQUAL "TLS")
    set(labels uikit external)
  endif()
  davrel_add_tests(uikit LIBS dvcommon_spawn uikit dvcommon_journal dvcommon_core Qt6::Network LABELS ${labels}
                   SOURCES ${UIKIT_USAGE_${kind}}
                   EXTRA ${UIKIT_T}/tsan_suppressions.cpp ${UIKIT_T}/qt_environment.cpp
                   INCLUDES ${UIKIT_T})
  if(TARGET korhost)
    foreach(src ${UIKIT_USAGE_${kind}})
      get_filename_component(base ${src} NAME_WE)
      target_compile_definitions(uikit_${base} PRIVATE KORHOST_PATH="$<TARGET_FILE:korhost>")
      add_dependencies(uikit_${base} korhost)
    endforeach()
  endif()
endforeach()

# The update checker and dialog (test_update_autoupdate*, test_update_download*,
# test_update_dialog*): made by the glob above with the other tests; here they
# get a QApplication (message boxes, the folder chooser, the dialog), their
# own copy of the common library (they build settings trees) and korhost.
# Those whose names end in _server or _tls need openssl for the test PKI:
# label external, which the sanitizer presets leave out.
file(GLOB UIKIT_AUTOUPDATE_TESTS CONFIGURE_DEPENDS ${UIKIT_T}/test_update_autoupdate*.cpp
     ${UIKIT_T}/test_update_download*.cpp ${UIKIT_T}/test_update_dialog*.cpp)
foreach(src ${UIKIT_AUTOUPDATE_TESTS})
  get_filename_component(base ${src} NAME_WE)
  set(exe uikit_${base})
  if(NOT TARGET ${exe})
    continue()
  endif()
  target_compile_definitions(${exe} PRIVATE UIKIT_TEST_GUI)
  target_link_libraries(${exe} PRIVATE dvcommon_core Qt6::Widgets)
  if(base MATCHES "^test_update_dialog")
    # The catcher of opened links is a QObject with a slot.
    target_sources(${exe} PRIVATE ${UIKIT_T}/dialog_fixtures.h)
    set_target_properties(${exe} PROPERTIES AUTOMOC ON)
  endif()
  if(TARGET korhost)
    target_compile_definitions(${exe} PRIVATE KORHOST_PATH="$<TARGET_FILE:korhost>")
    add_dependencies(${exe} korhost)
  endif()
  if(base MATCHES "_(server|tls)$")
    davrel_test_properties(${exe}_external TEST_LIST ${exe}_TESTS LABELS uikit external LABELS_ONLY)
  endif()
endforeach()

# The TUS uploader. test_update_tus.cpp runs its loopback TUS server of
# faults in every build, the ThreadSanitizer build too (its threaded paths:
# starts, state and cancel from other threads); test_update_tus_tls.cpp
# runs it behind TLS with the certificates of the test PKI (openssl makes
# them; without openssl its tests report themselves skipped).
# test_update_tus_server.cpp
# uploads to @tus/server under Node (label external): the build installs the
# server's modules from the committed package-lock (npm ci) into
# tus-server/ of the build folder; without Node or the modules the test
# reports itself skipped.
# test_update_tus_command.cpp runs korhost upload (not in the
# ThreadSanitizer build, which has no korhost).
set(UIKIT_TUS_PLAIN ${UIKIT_TUS_TESTS})
list(FILTER UIKIT_TUS_PLAIN EXCLUDE REGEX "test_update_tus_(server|command)\\.cpp$")
if(UIKIT_TUS_PLAIN)
  davrel_add_tests(uikit LIBS dvcommon_spawn uikit dvcommon_journal dvcommon_core Qt6::Network LABELS uikit
                   SOURCES ${UIKIT_TUS_PLAIN} EXTRA ${UIKIT_T}/tsan_suppressions.cpp ${UIKIT_T}/qt_environment.cpp
                   INCLUDES ${UIKIT_T})
endif()
if(TARGET korhost AND EXISTS ${UIKIT_T}/test_update_tus_command.cpp AND NOT DAVREL_THREADS_ONLY AND DAVREL_BUILD_TESTS)
  davrel_add_tests(uikit LIBS dvcommon_spawn uikit Qt6::Network LABELS "uikit;korhost"
                   SOURCES ${UIKIT_T}/test_update_tus_command.cpp EXTRA ${UIKIT_T}/qt_environment.cpp
                   INCLUDES ${UIKIT_T} DEFINITIONS KORHOST_PATH="$<TARGET_FILE:korhost>" DEPENDS korhost)
  # The digest checked against openssl's: label external.
  set(props ${CMAKE_CURRENT_BINARY_DIR}/uikit_test_update_tus_command_openssl.cmake)
  file(WRITE ${props} "foreach(t IN LISTS uikit_test_update_tus_command_TESTS)\n"
       "  if(t MATCHES \"OpensslDgst\")\n"
       "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"uikit;korhost;external\")\n"
       "  endif()\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endif()
if(EXISTS ${UIKIT_T}/test_update_tus_server.cpp AND NOT DAVREL_THREADS_ONLY AND DAVREL_BUILD_TESTS)
  set(UIKIT_TUS_NODE_DIR ${CMAKE_BINARY_DIR}/tus-server)
  # (label node: the test command counts it failed when it is skipped although
  # scripts/setup-debian.sh installed Node)
  davrel_add_tests(uikit LIBS dvcommon_spawn uikit dvcommon_journal dvcommon_core Qt6::Network LABELS uikit external node
                   SOURCES ${UIKIT_T}/test_update_tus_server.cpp
                   EXTRA ${UIKIT_T}/tsan_suppressions.cpp ${UIKIT_T}/qt_environment.cpp
                   INCLUDES ${UIKIT_T} DEFINITIONS UIKIT_TUS_NODE_DIR="${UIKIT_TUS_NODE_DIR}")
  find_program(UIKIT_NPM npm)
  if(UIKIT_NPM)
    set(stamp ${UIKIT_TUS_NODE_DIR}/node_modules/.uikit-installed)
    set(tus_src ${UIKIT_T}/tus)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${tus_src} -DDEST=${UIKIT_TUS_NODE_DIR} -DNPM=${UIKIT_NPM} -DSTAMP=${stamp}
              -P ${tus_src}/install_modules.cmake
      DEPENDS ${tus_src}/package.json ${tus_src}/package-lock.json ${tus_src}/server.mjs ${tus_src}/install_modules.cmake
      COMMENT "npm ci: @tus/server and @tus/file-store for the uploader's test" VERBATIM)
    add_custom_target(uikit_tus_server_modules ALL DEPENDS ${stamp})
    add_dependencies(uikit_test_update_tus_server uikit_tus_server_modules)
  endif()
endif()
