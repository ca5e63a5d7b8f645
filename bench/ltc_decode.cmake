# LTC decoding speed: one hour of generated LTC through the timecode
# recorder's decode path against libltc's decoder called directly.
if(TARGET ltcrecorder AND TARGET PkgConfig::LTC)
  set(LTC_DIR ${PROJECT_SOURCE_DIR}/kor/kor_studio/src/plugins/ltcsync)
  davrel_add_bench(ltc_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ltc_decode.cpp ${LTC_DIR}/tests/ltctestsignal.cpp
                   LIBS ltcrecorder dvtypes PkgConfig::LTC)
  target_include_directories(bench_ltc_decode PRIVATE ${LTC_DIR}/tests)
endif()
