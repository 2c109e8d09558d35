# The updater's build setting: the public key update packages must be signed with (standard base64 of the
# two-line public key file, 152 characters; empty: this build checks for updates but installs none). Written
# into a generated header that only src/update/updater.cpp includes, and into the application context's
# updater settings. No user setting or environment variable replaces it.
set(ZUV_UPDATER_PUBKEY "" CACHE STRING "Public key of the update signing key pair (base64 of its key file)")
if(NOT ZUV_UPDATER_PUBKEY STREQUAL "" AND NOT ZUV_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ZUV_UPDATER_PUBKEY must be standard base64 text")
endif()
string(LENGTH "${ZUV_UPDATER_PUBKEY}" zuv_updater_pubkey_length)
if(NOT ZUV_UPDATER_PUBKEY STREQUAL "" AND NOT zuv_updater_pubkey_length EQUAL 152)
  message(FATAL_ERROR "ZUV_UPDATER_PUBKEY must be the 152 characters of base64 of a public key file")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/update/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/update/build_settings.hpp @ONLY)
target_include_directories(zuv_update PRIVATE ${CMAKE_BINARY_DIR}/generated)
# The context names the same server and key as the account and the updater use.
target_compile_definitions(zuv_config PRIVATE ZUV_PLATFORM_BASE="${ZUV_PLATFORM_URL_DEFAULT}"
                                              ZUV_UPDATER_PUBKEY="${ZUV_UPDATER_PUBKEY}")
