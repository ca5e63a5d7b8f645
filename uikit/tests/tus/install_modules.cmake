# cmake -DSOURCE=<uikit/tests/tus> -DDEST=<build>/tus-server -DNPM=<npm> -DSTAMP=<file> -P install_modules.cmake
# Installs the uploader test's TUS server (@tus/server with @tus/file-store)
# into DEST from the committed package-lock with `npm ci`, without install
# scripts or optional packages. A failure (no registry, an old Node) is a
# warning, not a build failure: the test then reports itself skipped, and
# the next build tries again (STAMP is written only on success).
file(MAKE_DIRECTORY ${DEST})
foreach(name package.json package-lock.json server.mjs)
  configure_file(${SOURCE}/${name} ${DEST}/${name} COPYONLY)
endforeach()
execute_process(
  COMMAND ${NPM} ci --omit=optional --ignore-scripts --no-audit --no-fund --fetch-retries=1 --fetch-timeout=60000
  WORKING_DIRECTORY ${DEST}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
  TIMEOUT 300)
if(NOT rc EQUAL 0)
  message(WARNING "npm ci in ${DEST} failed (${rc}); the @tus/server test will be skipped:\n${out}${err}")
  return()
endif()
file(WRITE ${STAMP} "installed from ${SOURCE}/package-lock.json\n")
