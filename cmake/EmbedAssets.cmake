# Build-time asset embedding: a small host tool compresses files with Brotli into a generated C++
# source (byte arrays behind an accessor declared in platform/linux/shell/embedded.hpp).
add_executable(mirt-embed-assets tools/embed-assets/embed_assets.cpp)
target_link_libraries(mirt-embed-assets PRIVATE PkgConfig::BROTLI)
mirt_warnings(mirt-embed-assets)
# A build tool, not part of the application beside the executables.
set_target_properties(mirt-embed-assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# mirt_embed_assets(<output.cpp> <accessor> <base-dir> <relative files...>)
# Each file is embedded under the key "/<relative path>".
function(mirt_embed_assets output accessor base_dir)
  set(args)
  set(deps)
  foreach(rel IN LISTS ARGN)
    list(APPEND args "/${rel}=${base_dir}/${rel}")
    list(APPEND deps "${base_dir}/${rel}")
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND mirt-embed-assets ${output} ${accessor} ${args}
    DEPENDS mirt-embed-assets ${deps}
    COMMENT "Embedding ${accessor} (${ARGN})"
    VERBATIM)
endfunction()
