# Whether a version text is a valid Debian package version:
#   [epoch:]upstream[-revision]
# epoch digits; upstream begins with a digit and holds letters, digits and
# . + ~ (and hyphens only when a revision follows the last one); revision
# letters, digits and . + ~.
#
# Included, it defines pravel_check_debian_version(<version>), which stops the
# configuration with the reason when the version is not valid. Run as a
# script (cmake -DVERSION=<v> -P debian_version.cmake) it exits 0 for a valid
# version and fails with the reason otherwise.

function(pravel_debian_version_error version out)
  set(why "")
  set(rest "${version}")
  if(rest MATCHES "^([0-9]+):(.*)$")
    set(rest "${CMAKE_MATCH_2}")
  elseif(rest MATCHES ":")
    set(why "an epoch is digits followed by one colon")
  endif()
  if(NOT why)
    set(upstream "${rest}")
    if(rest MATCHES "^(.*)-([^-]*)$")
      set(upstream "${CMAKE_MATCH_1}")
      if(NOT CMAKE_MATCH_2 MATCHES "^[A-Za-z0-9.+~]+$")
        set(why "the revision after the last hyphen must be letters, digits and . + ~")
      endif()
    endif()
    if(NOT why AND NOT upstream MATCHES "^[0-9][A-Za-z0-9.+~-]*$")
      set(why "the upstream version must begin with a digit and hold only letters, digits and . + ~ -")
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

function(pravel_check_debian_version version)
  pravel_debian_version_error("${version}" why)
  if(why)
    message(FATAL_ERROR "PRAVEL_VERSION \"${version}\" is not a valid Debian version: ${why}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  pravel_check_debian_version("${VERSION}")
endif()
