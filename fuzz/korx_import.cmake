# The KORX reader (libkorximport's parser) over arbitrary bytes. Its sources
# are compiled in directly, so that the target also builds where only the
# types library, the math and common libraries and the fuzz targets are
# configured (DAVREL_FUZZ_ONLY); the motion engine comes from its target when
# there is one, else from its source. The time-code conversion that the host
# provides to the plug-in is the writer's copy here.
if(Qt6_FOUND AND TARGET dvtypes)
  set(KORXI_DIR ${PROJECT_SOURCE_DIR}/kor/kor_studio/src/plugins/korximport)
  set(KORXI_COMMON_DIR ${PROJECT_SOURCE_DIR}/kor/kor_studio/src/plugins/korxexport)
  set(KORXI_SOURCES
    ${F}/fuzz_korx_import.cpp
    ${KORXI_DIR}/korximport.cpp
    ${KORXI_DIR}/korximport.h
    ${KORXI_COMMON_DIR}/korxexportimportercommons.cpp
    ${KORXI_COMMON_DIR}/davrel_timeconversion.cpp)
  set(KORXI_LIBS Qt6::Core Qt6::Gui dvtypes)
  if(TARGET tav)
    list(APPEND KORXI_LIBS tav)
  else()
    list(APPEND KORXI_SOURCES ${PROJECT_SOURCE_DIR}/platform/tav/src/tav.cpp)
  endif()
  davrel_add_fuzzer(korx_import SOURCES ${KORXI_SOURCES} LIBS ${KORXI_LIBS})
  if(TARGET fuzz_korx_import)
    set_target_properties(fuzz_korx_import PROPERTIES AUTOMOC ON)
    target_include_directories(fuzz_korx_import PRIVATE
      ${KORXI_DIR} ${KORXI_COMMON_DIR}
      ${PROJECT_SOURCE_DIR}/kor/kor_studio/src/plugins/framework
      ${PROJECT_SOURCE_DIR}/platform/tav/include)
  endif()
endif()
