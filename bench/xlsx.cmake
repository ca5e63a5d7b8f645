# xlsx writing speed and memory: our cell writer and package against
# libxlsxwriter in constant-memory mode, and the whole plug-in export.
if(TARGET sheetexport_objects AND TARGET korhost_lib)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(XLSXWRITER QUIET IMPORTED_TARGET xlsxwriter)
  endif()
  if(XLSXWRITER_FOUND)
    davrel_add_bench(xlsx SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlsx.cpp
                     LIBS sheetexport_objects korhost_lib tav dvtypes PkgConfig::XLSXWRITER benchmark::benchmark_main)
    target_include_directories(bench_xlsx PRIVATE
      ${PROJECT_SOURCE_DIR}/kor/kor_studio/src/plugins/sheetexport/tests)
    # The exporter's test helpers stand on the plug-ins' test support.
    if(TARGET davrel_plugin_testsupport)
      target_link_libraries(bench_xlsx PRIVATE davrel_plugin_testsupport)
    endif()
    target_compile_definitions(bench_xlsx PRIVATE DAVREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      DAVREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  endif()
endif()
