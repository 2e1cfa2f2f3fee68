# macOS only: the frameworks of the permission queries, the window module on WKWebView and
# the application bundle. Included at the end of src/CMakeLists.txt, after the
# executable and the network module are defined.

# The permission queries (src/platform/darwin/permissions.c, part of
# pravel_base with the rest of platform/darwin/) call into these frameworks.
target_link_libraries(pravel_base PUBLIC "-framework ApplicationServices" "-framework CoreGraphics"
  "-framework CoreFoundation")

# The window module: same file name and factory as on Linux, so that the
# loader finds it beside the executable in Contents/MacOS.
if(PRAVEL_UI)
  enable_language(OBJCXX)
  add_library(pravel-ui MODULE ${CMAKE_SOURCE_DIR}/src/ui/darwin/webview.mm)
  target_include_directories(pravel-ui PRIVATE ${CMAKE_SOURCE_DIR}/src)
  # Objective-C++ flags (scripts/mac-surface.sh reads this line): ARC, blocks,
  # and a selector named in @selector must be declared somewhere.
  set(PRAVEL_OBJCXX_FLAGS -fobjc-arc -fblocks -Wundeclared-selector)
  target_compile_options(pravel-ui PRIVATE ${PRAVEL_OBJCXX_FLAGS} ${PRAVEL_WARNINGS})
  target_link_libraries(pravel-ui PRIVATE "-framework Cocoa" "-framework WebKit" nlohmann_json::nlohmann_json)
  set_target_properties(pravel-ui PROPERTIES PREFIX "" OUTPUT_NAME "morvik-pravel-ui" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden OBJCXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(morvik-pravel pravel-ui)
endif()

# The application bundle "Morvik Pravel.app": the executable (named as the
# bundle, as Mac applications are) and both modules in Contents/MacOS, the
# icon in Contents/Resources. The bundle is universal (CMAKE_OSX_ARCHITECTURES,
# arm64 and x86_64) and asks for each slice's floor (cmake/floor.cmake):
# LSMinimumSystemVersionByArchitecture, and each slice's own minimum macOS
# (LC_BUILD_VERSION, below). RE2 and abseil are
# linked in, built for that target by scripts/mac-deps.sh; nothing else outside
# the system is loaded, so Contents/Frameworks stays empty
# (scripts/mac-selfcheck.sh checks it with otool and vtool).
if(NOT PRAVEL_MAC_DEPS)
  message(WARNING "PRAVEL_MAC_DEPS is not set: the executables load Homebrew's RE2 and abseil, "
    "so the bundle runs only on this Mac (scripts/mac-deps.sh builds them for the bundle)")
endif()
set(PRAVEL_ICNS ${CMAKE_BINARY_DIR}/MorvikPravel.icns)
add_custom_command(OUTPUT ${PRAVEL_ICNS}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-icns.sh ${CMAKE_SOURCE_DIR}/packaging/linux/cloud.morvik.pravel.svg
    ${PRAVEL_ICNS}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/linux/cloud.morvik.pravel.svg ${CMAKE_SOURCE_DIR}/scripts/make-icns.sh
  VERBATIM)
target_sources(morvik-pravel PRIVATE ${PRAVEL_ICNS})
set_source_files_properties(${PRAVEL_ICNS} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
set_target_properties(morvik-pravel PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME "Morvik Pravel"
  MACOSX_BUNDLE_INFO_PLIST ${CMAKE_SOURCE_DIR}/cmake/Info.plist.in
  MACOSX_BUNDLE_ICON_FILE "MorvikPravel.icns"
  MACOSX_BUNDLE_BUNDLE_NAME "Morvik Pravel"
  MACOSX_BUNDLE_GUI_IDENTIFIER "cloud.morvik.pravel"
  MACOSX_BUNDLE_SHORT_VERSION_STRING "${PRAVEL_VERSION}"
  MACOSX_BUNDLE_BUNDLE_VERSION "${PRAVEL_VERSION}")
# One compiler run builds both slices for one deployment target (clang's
# -Xarch_arm64 does not reach -mmacosx-version-min), so everything is compiled
# for the lower floor and the arm64 slice of each linked file then asks for
# its own: vtool rewrites that slice's LC_BUILD_VERSION (vtool(1): -arch limits
# an edit to one slice of a universal file) and the file is signed again ad
# hoc, as the linker had signed it (signing for distribution comes later,
# cmake/sign_bundle.cmake).
if(NOT PRAVEL_MACOS_FLOOR_ARM64 STREQUAL CMAKE_OSX_DEPLOYMENT_TARGET)
  execute_process(COMMAND xcrun --show-sdk-version OUTPUT_VARIABLE PRAVEL_SDK_VERSION
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(target morvik-pravel pravel-net pravel-ui)
    if(TARGET ${target})
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND xcrun vtool -arch arm64 -set-build-version macos ${PRAVEL_MACOS_FLOOR_ARM64} ${PRAVEL_SDK_VERSION}
          -replace -output $<TARGET_FILE:${target}>.floor $<TARGET_FILE:${target}>
        COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}>.floor $<TARGET_FILE:${target}>
        COMMAND codesign --force --sign - $<TARGET_FILE:${target}>
        VERBATIM)
    endif()
  endforeach()
endif()
foreach(module pravel-net pravel-ui)
  if(TARGET ${module})
    add_custom_command(TARGET morvik-pravel POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${module}> $<TARGET_FILE_DIR:morvik-pravel>/
      VERBATIM)
  endif()
endforeach()
