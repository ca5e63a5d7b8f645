# The settings archive reader and writer, and the JSON reader beside
# nlohmann::json parsing the same text.
find_package(nlohmann_json 3 QUIET)
if(TARGET dvcommon_core AND TARGET nlohmann_json::nlohmann_json)
  davrel_add_bench(settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings.cpp
    LIBS dvcommon_core nlohmann_json::nlohmann_json benchmark::benchmark)
endif()
