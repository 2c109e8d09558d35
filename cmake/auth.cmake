# The account's build settings: the platform server's address when ZUV_PLATFORM_URL is not set. Written into
# a generated header that only src/auth/session.cpp includes.
set(ZUV_PLATFORM_URL_DEFAULT "https://platform.talvor.com" CACHE STRING
    "Address of the platform server (https, no path) used when ZUV_PLATFORM_URL is not set")
if(NOT ZUV_PLATFORM_URL_DEFAULT MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "ZUV_PLATFORM_URL_DEFAULT must be an https address with a host and no path")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/auth/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/auth/build_settings.hpp @ONLY)
target_include_directories(zuv_auth PRIVATE ${CMAKE_BINARY_DIR}/generated)
