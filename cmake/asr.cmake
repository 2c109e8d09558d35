# Speech catalogue: where the engine archives and the models are downloaded from, their sizes and their
# SHA-256 digests. Build settings, checked here and written into a generated header that only
# src/asr/catalogue.cpp includes. An empty address or digest means the build offers no download for that
# entry (nothing unverified is ever installed); components placed by hand work either way.
set(ZUV_ASR_ENGINE_CPU_URL "" CACHE STRING "Address of the speech engine archive (Linux x86-64 build of whisper-cli, zip)")
set(ZUV_ASR_ENGINE_CPU_SIZE "8573270" CACHE STRING "Size in bytes of the speech engine archive")
set(ZUV_ASR_ENGINE_CPU_SHA256 "" CACHE STRING "SHA-256 of the speech engine archive (64 lower-case hex digits)")
set(ZUV_ASR_ENGINE_GPU_URL "" CACHE STRING "Address of the CUDA speech engine archive (Linux x86-64, zip)")
set(ZUV_ASR_ENGINE_GPU_SIZE "272982859" CACHE STRING "Size in bytes of the CUDA speech engine archive")
set(ZUV_ASR_ENGINE_GPU_SHA256 "" CACHE STRING "SHA-256 of the CUDA speech engine archive")
set(ZUV_ASR_MODEL_SMALL_URL "" CACHE STRING "Address of the small speech model (ggml-small.bin)")
set(ZUV_ASR_MODEL_SMALL_SHA256 "" CACHE STRING "SHA-256 of the small speech model")
set(ZUV_ASR_MODEL_LARGE_URL "" CACHE STRING "Address of the large turbo speech model (ggml-large-v3-turbo-q5_0.bin)")
set(ZUV_ASR_MODEL_LARGE_SHA256 "" CACHE STRING "SHA-256 of the large turbo speech model")

foreach(entry ENGINE_CPU ENGINE_GPU MODEL_SMALL MODEL_LARGE)
  set(url "${ZUV_ASR_${entry}_URL}")
  set(digest "${ZUV_ASR_${entry}_SHA256}")
  if(NOT url STREQUAL "" AND NOT url MATCHES "^https?://[^\"\\\\ ]+$")
    message(FATAL_ERROR "ZUV_ASR_${entry}_URL must be an http or https address without quotes, backslashes or blanks")
  endif()
  if(NOT digest STREQUAL "" AND NOT digest MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "ZUV_ASR_${entry}_SHA256 must be 64 lower-case hexadecimal digits")
  endif()
  string(LENGTH "${digest}" digest_length)
  if(NOT digest STREQUAL "" AND NOT digest_length EQUAL 64)
    message(FATAL_ERROR "ZUV_ASR_${entry}_SHA256 must be 64 lower-case hexadecimal digits")
  endif()
endforeach()
foreach(entry ENGINE_CPU ENGINE_GPU)
  if(NOT ZUV_ASR_${entry}_SIZE MATCHES "^[0-9]+$")
    message(FATAL_ERROR "ZUV_ASR_${entry}_SIZE must be a number of bytes")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/src/asr/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/asr/build_settings.hpp @ONLY)
target_include_directories(zuv_asr PRIVATE ${CMAKE_BINARY_DIR}/generated)
# The install's long coroutines meet the same false mismatched new/delete report of g++ 12 as the media
# pipeline's (see cmake/modules.cmake).
target_compile_options(zuv_asr PRIVATE -Wno-mismatched-new-delete)
