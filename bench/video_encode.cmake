# Movie encoding speed and memory: our encoder against the ffmpeg command
# with the same settings on the same raw frames.
if(TARGET davrel_videowidget)
  davrel_add_bench(video_encode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/video_encode.cpp
                   LIBS davrel_videowidget Qt6::Core)
endif()
