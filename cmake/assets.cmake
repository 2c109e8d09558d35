# The interface embedded in the executable: every file of its build folder becomes one brotli stream in a
# perfect-hash table generated at build time by tools/gen_assets.cpp.
#
#   include(cmake/assets.cmake)
#
# defines
#   ZUV_INTERFACE_DIST               cache path of the folder to embed (default: interface/dist)
#   gen_assets                       the generator
#   zuv_assets                       static library with zuv::config::embedded_assets(); linked into zuv_config
#   zuv_asset_table(name dist_dir)   a further table from another folder: static library `name` with the
#                                    accessor zuv::config::name() and the blob symbol zuv_<name>_blob
# and a table of tests/fixtures/assets (library fixture_assets, zuv::config::fixture_assets()), linked into
# the assets_test executable when that exists at the end of the top-level configuration.
include_guard(GLOBAL)

set(ZUV_ASSETS_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." CACHE INTERNAL "")
cmake_path(NORMAL_PATH ZUV_ASSETS_ROOT)

set(ZUV_INTERFACE_DIST "${CMAKE_SOURCE_DIR}/interface/dist" CACHE PATH
    "The interface's build folder, embedded in the executable")

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(ZUV_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(ZUV_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The generator shares the table's hashing and layout code with the run-time lookup.
add_executable(gen_assets
  ${ZUV_ASSETS_ROOT}/tools/gen_assets.cpp
  ${ZUV_ASSETS_ROOT}/src/config/siphash.cpp
  ${ZUV_ASSETS_ROOT}/src/config/assets.cpp)
target_include_directories(gen_assets PRIVATE ${ZUV_ASSETS_ROOT}/src)
target_compile_features(gen_assets PRIVATE cxx_std_20)
target_link_libraries(gen_assets PRIVATE PkgConfig::ZUV_BROTLIENC PkgConfig::ZUV_BROTLIDEC Threads::Threads)

function(_zuv_asset_table target dist_dir out_dir function symbol)
  cmake_path(ABSOLUTE_PATH dist_dir NORMALIZE)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dist_dir}/*")
  list(SORT files)
  # The list of files as a dependency of its own: a file removed from the folder changes it and so
  # regenerates the table (its remaining files alone would look up to date).
  string(REPLACE ";" "\n" listing "${files}")
  file(CONFIGURE OUTPUT "${out_dir}/assets_files.txt" CONTENT "${listing}\n" @ONLY)
  add_custom_command(
    OUTPUT "${out_dir}/assets_table.cpp" "${out_dir}/assets_blob.bin"
    COMMAND gen_assets "${dist_dir}" "${out_dir}" --function ${function} --symbol ${symbol}
    DEPENDS gen_assets "${out_dir}/assets_files.txt" ${files}
    COMMENT "Embedding ${dist_dir}"
    VERBATIM)
  add_library(${target} STATIC "${out_dir}/assets_table.cpp")
  # The blob is pulled in by the assembler, which the compiler's dependency scan does not see.
  set_source_files_properties("${out_dir}/assets_table.cpp" PROPERTIES OBJECT_DEPENDS "${out_dir}/assets_blob.bin")
  target_include_directories(${target} PRIVATE ${ZUV_ASSETS_ROOT}/src)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_link_libraries(${target} PUBLIC PkgConfig::ZUV_BROTLIDEC)
endfunction()

function(zuv_asset_table name dist_dir)
  _zuv_asset_table(${name} "${dist_dir}" "${CMAKE_BINARY_DIR}/generated/${name}" ${name} zuv_${name}_blob)
endfunction()

_zuv_asset_table(zuv_assets "${ZUV_INTERFACE_DIST}" "${CMAKE_BINARY_DIR}/generated" embedded_assets zuv_assets_blob)

zuv_asset_table(fixture_assets "${ZUV_ASSETS_ROOT}/tests/fixtures/assets")

function(_zuv_link_asset_fixture)
  if(TARGET assets_test)
    target_link_libraries(assets_test PRIVATE fixture_assets)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _zuv_link_asset_fixture)
