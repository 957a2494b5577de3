# mirt: the desktop application. Its entry only calls mirt::run(); the backend libraries linked
# here supply the platform (platform::make_shell, platform::make_desktop).
add_executable(mirt src/main.cpp)
target_link_libraries(mirt PRIVATE mirt_lib)
mirt_warnings(mirt)
if(MIRT_PLATFORM STREQUAL "linux" AND TARGET mirt_platform_gtk)
  target_link_libraries(mirt PRIVATE mirt_platform_gtk)
endif()
if(MIRT_PLATFORM STREQUAL "linux" AND TARGET mirt_platform_x11)
  target_link_libraries(mirt PRIVATE mirt_platform_x11)
endif()

# mirt-publish: the publisher's keys, signatures and manifests.
file(GLOB MIRT_PUBLISH_SOURCES CONFIGURE_DEPENDS tools/mirt-publish/*.cpp)
if(MIRT_PUBLISH_SOURCES)
  add_executable(mirt-publish ${MIRT_PUBLISH_SOURCES})
  target_link_libraries(mirt-publish PRIVATE mirt_lib OpenSSL::Crypto PkgConfig::SODIUM)
  mirt_warnings(mirt-publish)
endif()
