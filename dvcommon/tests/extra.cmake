# Two small modules built from the same static libraries, loaded by
# test_journal_modules, show that each module keeps its own statics and
# exports nothing of the common library but the Qt time conversions.
if(DAVREL_BUILD_TESTS AND TARGET dvcommon_journal AND TARGET dvcommon_qt)
  foreach(m a b)
    add_library(dvcommon_testmod_${m} MODULE ${T}/modules/testmod.cpp)
    target_link_libraries(dvcommon_testmod_${m} PRIVATE dvcommon_journal dvcommon_qt davrel_warnings)
    set_target_properties(dvcommon_testmod_${m} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/testmodules)
  endforeach()
  if(TARGET dvcommon_test_journal_modules)
    target_compile_definitions(dvcommon_test_journal_modules PRIVATE
      TESTMOD_A="$<TARGET_FILE:dvcommon_testmod_a>"
      TESTMOD_B="$<TARGET_FILE:dvcommon_testmod_b>")
    target_link_libraries(dvcommon_test_journal_modules PRIVATE ${CMAKE_DL_LIBS})
    add_dependencies(dvcommon_test_journal_modules dvcommon_testmod_a dvcommon_testmod_b)
  endif()
endif()
