# Real Linux backends: GTK3 + WebKitGTK 4.1 for the shell, Xlib/XInput2 for the desktop.
file(GLOB MIRT_GTK_SOURCES CONFIGURE_DEPENDS src/platform/linux/shell/*.cpp)
if(MIRT_GTK_SOURCES)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_library(mirt_platform_gtk STATIC ${MIRT_GTK_SOURCES})
  target_link_libraries(mirt_platform_gtk PUBLIC mirt_lib PRIVATE PkgConfig::GTK PkgConfig::BROTLI)
  mirt_warnings(mirt_platform_gtk)
endif()

file(GLOB MIRT_X11_SOURCES CONFIGURE_DEPENDS src/platform/linux/desktop/*.cpp)
if(MIRT_X11_SOURCES)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 x11-xcb xi xscrnsaver xext xres)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)  # the session's lock state over D-Bus
  add_library(mirt_platform_x11 STATIC ${MIRT_X11_SOURCES})
  target_link_libraries(mirt_platform_x11 PUBLIC mirt_lib PRIVATE PkgConfig::X11LIBS PkgConfig::GIO)
  mirt_warnings(mirt_platform_x11)
endif()
