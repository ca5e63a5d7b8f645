# cmake -DCANARY=<program> -P check_canary.cmake
# Runs each of the ThreadSanitizer canary's races, each under the options and
# suppressions of the environment (TSAN_OPTIONS, as the test stage sets it),
# and fails unless ThreadSanitizer reports each race with both of its racing
# functions on the report's stacks.
set(cases
  "thread|canaryThreadIncrement|canaryEventLoopIncrement"
  "queued|canaryQueuedSlotWrite|canaryMainThreadWrite"
  "posted|canaryPostedEventWrite|canaryPostedMainWrite"
  "argument|QMetaTypeForType<CanaryValue>::getCopyCtr|canaryArgumentMainWrite"
  "stdthread|canaryStdThreadWrite|canaryStdThreadMainWrite"
  "relaxed|canaryHandOverProduce|canaryHandOverConsume")
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 mode)
  list(GET parts 1 first)
  list(GET parts 2 second)
  # A second run when the first gave no report: a suppression hides a race in
  # every run, while a run on a loaded machine has once gone without one.
  foreach(attempt 1 2)
    execute_process(COMMAND ${CANARY} ${mode} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 240)
    set(missing)
    foreach(needle "WARNING: ThreadSanitizer: data race" ${first} ${second})
      string(FIND "${err}" "${needle}" at)
      if(at EQUAL -1)
        list(APPEND missing "${needle}")
      endif()
    endforeach()
    if(NOT missing)
      break()
    endif()
  endforeach()
  if(missing)
    message(STATUS "${CANARY} ${mode} (exit ${rc}): ThreadSanitizer's report lacks: ${missing}\n"
                       "TSAN_OPTIONS=$ENV{TSAN_OPTIONS}\n${err}")
    set(failed 1)
  else()
    message(STATUS "${CANARY} ${mode}: the race of ${first} and ${second} is reported")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "ThreadSanitizer did not report every race of ${CANARY}")
endif()
