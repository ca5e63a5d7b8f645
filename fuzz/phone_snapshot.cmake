# The phone camera's snapshot decoder (the video library's live-view
# pictures, from the phone over the file transfer). The decoder's source is
# compiled in directly, so that the target also builds where the video
# library is not configured (DAVREL_FUZZ_ONLY).
set(PS_SOURCE ${PROJECT_SOURCE_DIR}/kor/davrel_videowidget/src/phonesnapshot.cpp)
if(Qt6_FOUND AND EXISTS ${PS_SOURCE})
  davrel_add_fuzzer(phone_snapshot SOURCES ${F}/fuzz_phone_snapshot.cpp ${PS_SOURCE} LIBS Qt6::Gui)
  if(TARGET fuzz_phone_snapshot)
    target_include_directories(fuzz_phone_snapshot PRIVATE ${PROJECT_SOURCE_DIR}/kor/davrel_videowidget/src)
  endif()
endif()
