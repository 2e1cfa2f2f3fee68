# Run by CPack on macOS (CPACK_PRE_BUILD_SCRIPTS), once the application bundle
# is staged and before the disk image is made from it: signs the bundle, with
# the hardened runtime and a secure time stamp that notarisation asks for,
# using the Developer ID named by CPACK_PRAVEL_CODESIGN_IDENTITY, then checks
# the signature. Stops the packaging on any failure.
file(GLOB_RECURSE apps LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*.app")
list(FILTER apps INCLUDE REGEX "\\.app$")
if(NOT apps)
  message(FATAL_ERROR "no application bundle staged under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(app IN LISTS apps)
  execute_process(COMMAND codesign --force --deep --options runtime --timestamp
    --sign "${CPACK_PRAVEL_CODESIGN_IDENTITY}" "${app}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "codesign failed for ${app}")
  endif()
  execute_process(COMMAND codesign --verify --deep --strict "${app}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the signature of ${app} does not verify")
  endif()
endforeach()
