# What an installed application carries beside its executable: the Node.js runtime as `node`
# and resources/seed-bundle/{version,bundle.zip} packed from engine/.
find_program(MIRT_SYSTEM_NODE node REQUIRED)
file(REAL_PATH ${MIRT_SYSTEM_NODE} MIRT_SYSTEM_NODE_REAL)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/bin/node
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${MIRT_SYSTEM_NODE_REAL} ${CMAKE_BINARY_DIR}/bin/node
  COMMENT "Placing the Node.js runtime beside the executables")
add_custom_target(mirt_node_runtime ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/node)

if(EXISTS ${CMAKE_SOURCE_DIR}/engine/server.js)
  set(MIRT_SEED_DIR ${CMAKE_BINARY_DIR}/bin/resources/seed-bundle)
  file(GLOB_RECURSE MIRT_ENGINE_FILES CONFIGURE_DEPENDS
       RELATIVE ${CMAKE_SOURCE_DIR}/engine ${CMAKE_SOURCE_DIR}/engine/*)
  list(FILTER MIRT_ENGINE_FILES EXCLUDE REGEX "^(test|node_modules)/")
  list(REMOVE_ITEM MIRT_ENGINE_FILES version)
  list(TRANSFORM MIRT_ENGINE_FILES PREPEND ${CMAKE_SOURCE_DIR}/engine/ OUTPUT_VARIABLE MIRT_ENGINE_DEPS)
  add_custom_command(
    OUTPUT ${MIRT_SEED_DIR}/bundle.zip ${MIRT_SEED_DIR}/version
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MIRT_SEED_DIR}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${MIRT_SEED_DIR}/bundle.zip
    COMMAND ${CMAKE_COMMAND} -E tar cf ${MIRT_SEED_DIR}/bundle.zip --format=zip ${MIRT_ENGINE_FILES}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/engine/version ${MIRT_SEED_DIR}/version
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/engine
    DEPENDS ${MIRT_ENGINE_DEPS} ${CMAKE_SOURCE_DIR}/engine/version
    COMMENT "Packing the sample engine into the seed bundle")
  add_custom_target(mirt_seed_bundle ALL DEPENDS ${MIRT_SEED_DIR}/bundle.zip)
endif()
