# Real Linux backends: GTK3 + WebKitGTK 4.1 for the shell, Xlib/XInput2 for the desktop.
file(GLOB MIRT_GTK_SOURCES CONFIGURE_DEPENDS src/platform/linux/shell/*.cpp
     src/platform/linux/shell/tray/*.cpp)
if(MIRT_GTK_SOURCES)
  include(cmake/EmbedAssets.cmake)
  # The launcher page and its files, served under mirt://localhost/.
  file(GLOB MIRT_FRONTEND_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/launcher
       ${CMAKE_SOURCE_DIR}/launcher/*)
  list(FILTER MIRT_FRONTEND_FILES EXCLUDE REGEX "^\\.")
  set(MIRT_GENERATED_ASSETS ${CMAKE_BINARY_DIR}/generated/embedded_frontend.cpp
                            ${CMAKE_BINARY_DIR}/generated/embedded_icons.cpp)
  mirt_embed_assets(${CMAKE_BINARY_DIR}/generated/embedded_frontend.cpp frontend_files
                    ${CMAKE_SOURCE_DIR}/launcher ${MIRT_FRONTEND_FILES})
  mirt_embed_assets(${CMAKE_BINARY_DIR}/generated/embedded_icons.cpp icon_files
                    ${CMAKE_SOURCE_DIR}/icons 128x128.png)

  # The tray's menu over D-Bus: libdbusmenu-glib.
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 dbusmenu-glib-0.4)
  add_library(mirt_platform_gtk STATIC ${MIRT_GTK_SOURCES} ${MIRT_GENERATED_ASSETS})
  target_link_libraries(mirt_platform_gtk PUBLIC mirt_lib PRIVATE PkgConfig::GTK PkgConfig::BROTLI)
  mirt_warnings(mirt_platform_gtk)
endif()

file(GLOB MIRT_X11_SOURCES CONFIGURE_DEPENDS src/platform/linux/desktop/*.cpp)
if(MIRT_X11_SOURCES)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 x11-xcb xi xscrnsaver xext xres xau)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)  # the session's lock state over D-Bus
  add_library(mirt_platform_x11 STATIC ${MIRT_X11_SOURCES})
  target_link_libraries(mirt_platform_x11 PUBLIC mirt_lib PRIVATE PkgConfig::X11LIBS PkgConfig::GIO)
  mirt_warnings(mirt_platform_x11)
endif()

# Wayland sessions: the client code of each protocol is generated at build time by
# wayland-scanner, from the protocol files in protocols/ (the wlr ones, which Debian does not
# package) and from Debian's wayland-protocols and plasma-wayland-protocols.
file(GLOB MIRT_WAYLAND_SOURCES CONFIGURE_DEPENDS src/platform/linux/desktop/wayland/*.cpp)
if(MIRT_WAYLAND_SOURCES)
  pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
  pkg_get_variable(MIRT_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
  find_package(PlasmaWaylandProtocols REQUIRED)
  find_program(MIRT_WAYLAND_SCANNER wayland-scanner REQUIRED)
  set(MIRT_WAYLAND_GENERATED ${CMAKE_BINARY_DIR}/generated/wayland)
  set(MIRT_WAYLAND_PROTOCOL_SOURCES)
  foreach(xml IN ITEMS
          ${CMAKE_SOURCE_DIR}/protocols/wlr-foreign-toplevel-management-unstable-v1.xml
          ${MIRT_WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml
          ${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml)
    get_filename_component(protocol ${xml} NAME_WE)
    set(header ${MIRT_WAYLAND_GENERATED}/${protocol}-client-protocol.h)
    set(code ${MIRT_WAYLAND_GENERATED}/${protocol}-protocol.c)
    add_custom_command(OUTPUT ${header} ${code}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MIRT_WAYLAND_GENERATED}
      COMMAND ${MIRT_WAYLAND_SCANNER} client-header ${xml} ${header}
      COMMAND ${MIRT_WAYLAND_SCANNER} private-code ${xml} ${code}
      DEPENDS ${xml} VERBATIM)
    list(APPEND MIRT_WAYLAND_PROTOCOL_SOURCES ${header} ${code})
  endforeach()
  add_library(mirt_platform_wayland STATIC ${MIRT_WAYLAND_SOURCES} ${MIRT_WAYLAND_PROTOCOL_SOURCES})
  target_include_directories(mirt_platform_wayland PRIVATE ${MIRT_WAYLAND_GENERATED})
  target_link_libraries(mirt_platform_wayland PUBLIC mirt_lib mirt_platform_x11
                        PRIVATE PkgConfig::WAYLAND PkgConfig::GIO)
  # Our GNOME Shell extension, which GNOME's window in front comes through.
  target_compile_definitions(mirt_platform_wayland PUBLIC
                             MIRT_GNOME_EXTENSION_UUID="${MIRT_GNOME_EXTENSION_UUID}")
  target_compile_options(mirt_platform_wayland PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic> $<$<BOOL:${MIRT_WERROR}>:-Werror>)
endif()
