# The headless shell: no display, windows only as labels, exits on SIGINT/SIGTERM. It serves
# mirt-headless, and mirt itself when the GTK backend is not built.
file(GLOB MIRT_HEADLESS_SOURCES CONFIGURE_DEPENDS src/platform/headless/*.cpp)
add_library(mirt_platform_headless STATIC ${MIRT_HEADLESS_SOURCES})
target_link_libraries(mirt_platform_headless PUBLIC mirt_lib)
mirt_warnings(mirt_platform_headless)

# Each executable gets exactly one platform::make_shell and one platform::make_desktop.
function(mirt_link_headless_shell target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/headless/factory/make_shell.cpp)
  target_link_libraries(${target} PRIVATE mirt_platform_headless)
endfunction()

function(mirt_link_desktop target)
  if(MIRT_PLATFORM STREQUAL "linux" AND TARGET mirt_platform_x11)
    target_sources(${target} PRIVATE
                   ${CMAKE_SOURCE_DIR}/src/platform/linux/desktop/factory/make_desktop.cpp)
    target_link_libraries(${target} PRIVATE mirt_platform_x11 mirt_platform_wayland)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/fake/factory/make_desktop.cpp)
    target_link_libraries(${target} PRIVATE mirt_platform_fake)
  endif()
endfunction()

# mirt: the desktop application. Its entry only calls mirt::run(); the backend libraries linked
# here supply the platform.
add_executable(mirt src/main.cpp)
target_link_libraries(mirt PRIVATE mirt_lib)
mirt_warnings(mirt)
if(MIRT_PLATFORM STREQUAL "linux" AND TARGET mirt_platform_gtk)
  target_link_libraries(mirt PRIVATE mirt_platform_gtk)
else()
  mirt_link_headless_shell(mirt)
endif()
mirt_link_desktop(mirt)

# mirt-headless: the same application without a display: boots, runs the engine server, the
# update check and the recorder; logs to standard output and the log file.
add_executable(mirt-headless src/main.cpp)
target_link_libraries(mirt-headless PRIVATE mirt_lib)
mirt_warnings(mirt-headless)
mirt_link_headless_shell(mirt-headless)
mirt_link_desktop(mirt-headless)

# mirt-publish: the publisher's keys, signatures and manifests.
file(GLOB MIRT_PUBLISH_SOURCES CONFIGURE_DEPENDS tools/mirt-publish/*.cpp)
if(MIRT_PUBLISH_SOURCES)
  add_executable(mirt-publish ${MIRT_PUBLISH_SOURCES})
  target_link_libraries(mirt-publish PRIVATE mirt_lib OpenSSL::Crypto PkgConfig::SODIUM
                        PkgConfig::LIBZIP)
  mirt_warnings(mirt-publish)
endif()
