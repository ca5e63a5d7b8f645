# Build conventions shared by every component.

# Flags for the project's own code (never applied to third-party code).
add_library(davrel_warnings INTERFACE)
target_compile_options(davrel_warnings INTERFACE -Wall -Wextra
  $<$<BOOL:${DAVREL_WERROR}>:-Werror>)

if(DAVREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(DAVREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(DAVREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "DAVREL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Undefined behaviour stops the target like any other fault (libFuzzer
  # then keeps the input), instead of printing and going on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fails on arguments the calling function does not know: those before its
# first keyword (<prefix>_UNPARSED_ARGUMENTS) and words in upper case among
# the values of its lists, which can only be a misspelt keyword.
function(davrel_check_arguments fn prefix)
  if(${prefix}_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${fn}: unknown arguments ${${prefix}_UNPARSED_ARGUMENTS}")
  endif()
  foreach(list ${ARGN})
    foreach(value ${${prefix}_${list}})
      if(value MATCHES "^[A-Z][A-Z0-9_]*$")
        message(FATAL_ERROR "${fn}: unknown keyword ${value} (after ${list})")
      endif()
    endforeach()
  endforeach()
endfunction()

# davrel_add_tests(<prefix> LIBS <libs...> LABELS <labels...> [SOURCES <files...>]
#                  [EXTRA <files...>] [INCLUDES <dirs...>] [DEFINITIONS <defs...>]
#                  [DEPENDS <targets...>])
# Builds one GoogleTest executable <prefix>_<file> per test_*.cpp file in the
# calling folder's tests/ directory (or the SOURCES given), so one broken file
# never hides the others, and registers every test case with CTest. EXTRA
# files are compiled into each executable; DEPENDS are targets built before
# the tests (programs and plug-ins they run), those absent from this build
# passed over.
function(davrel_add_tests prefix)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "" "LIBS;LABELS;SOURCES;EXTRA;INCLUDES;DEFINITIONS;DEPENDS")
  davrel_check_arguments("davrel_add_tests(${prefix})" T LIBS SOURCES EXTRA INCLUDES DEPENDS)
  if(NOT DAVREL_BUILD_TESTS OR DAVREL_FUZZ_ONLY)
    return()
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  endif()
  foreach(src ${T_SOURCES})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${prefix}_${base})
    add_executable(${exe} ${src} ${T_EXTRA})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock davrel_warnings)
    target_include_directories(${exe} PRIVATE ${T_INCLUDES})
    target_compile_definitions(${exe} PRIVATE
      DAVREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      DAVREL_BINARY_DIR="${PROJECT_BINARY_DIR}"
      DAVREL_PLUGIN_DIR="${DAVREL_PLUGIN_DIR}"
      ${T_DEFINITIONS})
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60)
    davrel_test_properties(${exe}_properties TEST_LIST ${exe}_TESTS LABELS ${T_LABELS})
    if(T_DEPENDS)
      davrel_test_depends(${exe} ${T_DEPENDS})
    endif()
  endforeach()
endfunction()

# davrel_test_properties(<name> TEST_LIST <list> LABELS <labels...>
#                        [ENVIRONMENT <variables...>] [LABELS_ONLY])
# Gives the tests that gtest_discover_tests lists in <list> their labels and,
# unless LABELS_ONLY, the tests' environment: Qt offscreen, FFmpeg as the
# media back end, the build's folder for temporary files, and the
# ENVIRONMENT variables given. gtest_discover_tests flattens list values of
# its PROPERTIES, so the properties are set by a script of our own
# (<name>.cmake) that CTest runs after the discovered tests are defined.
# The environment every test runs in: Qt offscreen, FFmpeg as the media back
# end, the build's folder for temporary files.
set(DAVREL_TEST_ENVIRONMENT QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=ffmpeg
    DAVREL_TEST_TMP=${PROJECT_BINARY_DIR}/testtmp)

# davrel_test_environment(<tests...>)
# Gives tests made with add_test the environment of every test.
function(davrel_test_environment)
  set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${DAVREL_TEST_ENVIRONMENT}")
endfunction()

function(davrel_test_properties name)
  cmake_parse_arguments(PARSE_ARGV 1 S "LABELS_ONLY" "TEST_LIST" "LABELS;ENVIRONMENT")
  davrel_check_arguments("davrel_test_properties(${name})" S LABELS ENVIRONMENT)
  set(line "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${S_LABELS}\"")
  if(NOT S_LABELS_ONLY)
    set(env ${DAVREL_TEST_ENVIRONMENT} ${S_ENVIRONMENT})
    string(APPEND line "\n    ENVIRONMENT \"${env}\"")
  endif()
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}.cmake)
  file(WRITE ${props} "foreach(t IN LISTS ${S_TEST_LIST})\n${line})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# davrel_test_depends(<target> <targets...>)
# Builds the <targets...> that exist at the end of the configuration before
# <target>; the others (a plug-in or program this build leaves out, or one
# whose folder comes later) are passed over.
function(davrel_test_depends target)
  # (the arguments of a deferred call are read when it runs: fixed here)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _davrel_test_depends_now [[${target}]] ${ARGN})")
endfunction()
function(_davrel_test_depends_now target)
  foreach(d ${ARGN})
    if(TARGET ${d} AND TARGET ${target})
      add_dependencies(${target} ${d})
    endif()
  endforeach()
endfunction()

# davrel_add_fuzzer(<name> SOURCES <files...> LIBS <libs...>)
# With DAVREL_FUZZ: a libFuzzer binary fuzz_<name>. Otherwise: a replay binary
# that runs the target over its seed corpus in fuzz/corpus/<name>, registered
# as a test, so the corpus is checked by every build.
function(davrel_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "" "SOURCES;LIBS")
  davrel_check_arguments("davrel_add_fuzzer(${name})" F SOURCES LIBS)
  set(exe fuzz_${name})
  if(DAVREL_FUZZ)
    add_executable(${exe} ${F_SOURCES})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  else()
    if(NOT DAVREL_BUILD_TESTS)
      return()
    endif()
    # One replay main for every target.
    if(NOT TARGET davrel_fuzz_replay)
      add_library(davrel_fuzz_replay STATIC ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
      davrel_own(davrel_fuzz_replay)
    endif()
    add_executable(${exe} ${F_SOURCES})
    target_link_libraries(${exe} PRIVATE davrel_fuzz_replay)
    add_test(NAME fuzz_replay_${name}
             COMMAND ${exe} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS "fuzz")
  endif()
  target_link_libraries(${exe} PRIVATE ${F_LIBS} davrel_warnings)
  if(Qt6_FOUND)
    # Qt's messages about malformed input are dropped (quiet_qt.cpp).
    target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/quiet_qt.cpp)
    target_link_libraries(${exe} PRIVATE Qt6::Core)
  endif()
  set_property(GLOBAL APPEND PROPERTY DAVREL_FUZZERS ${exe})
endfunction()

# Marks a library as built from the project's own sources.
function(davrel_own target)
  target_link_libraries(${target} PRIVATE davrel_warnings)
endfunction()

include(DavrelPlugin)
