# The publisher's Ed25519 public key built into the application.
# Without MIRT_PUBLISHER_KEY, a development build makes a development key pair once inside the
# build tree: its secret half (PKCS#8 PEM, the format mirt-publish reads) never leaves the build
# tree. Any other build must be given a key, or asked for a development key in so many words
# (MIRT_DEV_PUBLISHER_KEY=ON, as the benchmarks' release build does): a shipped build that
# trusts a key made on the build machine would trust whoever has that machine.
set(MIRT_DEV_KEY_DIR ${CMAKE_BINARY_DIR}/dev-publisher)
set(MIRT_DEV_KEY_FILE ${MIRT_DEV_KEY_DIR}/publisher.key)

string(LENGTH "${MIRT_PUBLISHER_KEY}" publisher_key_length)
if(NOT publisher_key_length EQUAL 0 AND
   (NOT publisher_key_length EQUAL 64 OR NOT MIRT_PUBLISHER_KEY MATCHES "^[0-9a-fA-F]+$"))
  message(FATAL_ERROR
    "MIRT_PUBLISHER_KEY must be the 64 hex digits of the publisher's public key, as "
    "`mirt-publish keygen --out DIR` printed them.")
endif()

if("${MIRT_PUBLISHER_KEY}" STREQUAL "" AND NOT MIRT_DEV_BUILD AND NOT MIRT_DEV_PUBLISHER_KEY)
  message(FATAL_ERROR
    "MIRT_PUBLISHER_KEY is not set, and this is not a development build.\n"
    "Make the publisher's key pair once with `mirt-publish keygen --out DIR` (keep DIR/publisher.key "
    "secret; the command prints the public key), then configure with "
    "-DMIRT_PUBLISHER_KEY=<those 64 hex digits>.\n"
    "For a local benchmark or test build only, -DMIRT_DEV_PUBLISHER_KEY=ON makes a development key "
    "in the build tree.")
endif()

if("${MIRT_PUBLISHER_KEY}" STREQUAL "")
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  if(NOT EXISTS ${MIRT_DEV_KEY_FILE})
    file(MAKE_DIRECTORY ${MIRT_DEV_KEY_DIR})
    execute_process(
      COMMAND ${OPENSSL_EXECUTABLE} genpkey -algorithm ED25519 -out ${MIRT_DEV_KEY_FILE}
      RESULT_VARIABLE keygen_result ERROR_VARIABLE keygen_error)
    if(NOT keygen_result EQUAL 0)
      message(FATAL_ERROR "could not make the development publisher key: ${keygen_error}")
    endif()
    file(CHMOD ${MIRT_DEV_KEY_FILE} PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(
    COMMAND ${OPENSSL_EXECUTABLE} pkey -in ${MIRT_DEV_KEY_FILE} -pubout -outform DER
            -out ${MIRT_DEV_KEY_DIR}/publisher.pub.der
    RESULT_VARIABLE pub_result ERROR_VARIABLE pub_error)
  if(NOT pub_result EQUAL 0)
    message(FATAL_ERROR "could not read the development publisher key: ${pub_error}")
  endif()
  # The DER SubjectPublicKeyInfo of an Ed25519 key is a 12-byte header and the 32-byte key.
  file(READ ${MIRT_DEV_KEY_DIR}/publisher.pub.der pub_hex OFFSET 12 HEX)
  string(TOLOWER "${pub_hex}" MIRT_EFFECTIVE_PUBLISHER_KEY)
  # Cached, so that scripts/package can tell what it packaged.
  set(MIRT_USES_DEV_KEY ON CACHE INTERNAL "The build trusts a development publisher key")
  message(STATUS "Publisher key: development key ${MIRT_EFFECTIVE_PUBLISHER_KEY}")
else()
  set(MIRT_EFFECTIVE_PUBLISHER_KEY "${MIRT_PUBLISHER_KEY}")
  set(MIRT_USES_DEV_KEY OFF CACHE INTERNAL "The build trusts a development publisher key")
endif()
