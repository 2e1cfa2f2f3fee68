# The oldest macOS the program runs on, for each slice of the universal bundle.
#
# Two facts set it:
#   - the libcurl floor (kCurlMinimum in src/net/curl_floor.h): the oldest
#     macOS whose first release already ships a libcurl at or above it (point
#     releases update libcurl too, but only a major version's first release
#     is what every user of it has);
#   - the RustDesk the slice downloads: it must start there. The Intel build of
#     RustDesk 1.4.9 runs from 10.14, the build for Apple's processors from
#     12.3 (its release workflow rewrites the minimum for
#     aarch64-apple-darwin).
# A slice's floor is the later of the two; the screen-capture calls of the
# permission queries (11.0) are within both. The tables and their sources:
# docs/macos.md, "The floor".
#
# Included before project() by the top CMakeLists.txt, it sets
# PRAVEL_CURL_MINIMUM, PRAVEL_MACOS_FLOOR_X86_64, PRAVEL_MACOS_FLOOR_ARM64 and
# PRAVEL_MACOS_FLOOR (the lower of the two: the deployment target every file
# is compiled for, and LSMinimumSystemVersion). Run as a script
# (cmake -P floor.cmake) it prints "FLOOR X86_64 ARM64", for
# scripts/mac-surface.sh, scripts/mac-deps.sh and scripts/mac-selfcheck.sh.

# macOS major version = the libcurl of its first release.
set(PRAVEL_MACOS_LIBCURL "11.0=7.64.1" "12.0=7.77.0" "13.0=7.84.0" "14.0=8.1.2")
# Slice = the oldest macOS the RustDesk of its artifact row starts on.
set(PRAVEL_RUSTDESK_MACOS "x86_64=10.14" "arm64=12.3")

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/net/curl_floor.h" _pravel_floor_line
  REGEX "^inline constexpr std::string_view kCurlMinimum = \"[0-9.]+\";")
if(NOT _pravel_floor_line MATCHES "\"([0-9]+\\.[0-9]+\\.[0-9]+)\"")
  message(FATAL_ERROR "src/net/curl_floor.h: no kCurlMinimum \"X.Y.Z\"")
endif()
set(PRAVEL_CURL_MINIMUM "${CMAKE_MATCH_1}")

set(_pravel_curl_macos "")
foreach(_pravel_row IN LISTS PRAVEL_MACOS_LIBCURL)
  string(REPLACE "=" ";" _pravel_row "${_pravel_row}")
  list(GET _pravel_row 0 _pravel_macos)
  list(GET _pravel_row 1 _pravel_curl)
  if(_pravel_curl VERSION_GREATER_EQUAL PRAVEL_CURL_MINIMUM)
    set(_pravel_curl_macos "${_pravel_macos}")
    break()
  endif()
endforeach()
if(NOT _pravel_curl_macos)
  message(FATAL_ERROR "no macOS in PRAVEL_MACOS_LIBCURL ships libcurl ${PRAVEL_CURL_MINIMUM}")
endif()

foreach(_pravel_row IN LISTS PRAVEL_RUSTDESK_MACOS)
  string(REPLACE "=" ";" _pravel_row "${_pravel_row}")
  list(GET _pravel_row 0 _pravel_arch)
  list(GET _pravel_row 1 _pravel_macos)
  string(TOUPPER "${_pravel_arch}" _pravel_arch)
  set(PRAVEL_MACOS_FLOOR_${_pravel_arch} "${_pravel_curl_macos}")
  if(_pravel_macos VERSION_GREATER _pravel_curl_macos)
    set(PRAVEL_MACOS_FLOOR_${_pravel_arch} "${_pravel_macos}")
  endif()
endforeach()
set(PRAVEL_MACOS_FLOOR "${PRAVEL_MACOS_FLOOR_X86_64}")
if(PRAVEL_MACOS_FLOOR_ARM64 VERSION_LESS PRAVEL_MACOS_FLOOR)
  set(PRAVEL_MACOS_FLOOR "${PRAVEL_MACOS_FLOOR_ARM64}")
endif()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo
    "${PRAVEL_MACOS_FLOOR} ${PRAVEL_MACOS_FLOOR_X86_64} ${PRAVEL_MACOS_FLOOR_ARM64}")
endif()
