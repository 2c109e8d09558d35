# The backend's libraries: one per folder of src/ (the shell and app folders hold two), in layers.
#
#   zuv_module(NAME [LAYER n] [FOLDER f] [SOURCES ...] [DEPENDS name ...] [LIBS target ...] [VISIBLE_TO name ...])
#
# declares the static library zuv_NAME from src/FOLDER/*.cpp (FOLDER defaults to NAME; SOURCES narrows it;
# a folder without sources gives a header-only library). DEPENDS names other modules, linked PRIVATE; each
# must be declared before (so the libraries form no cycle) and sit in a layer no higher than this one.
# VISIBLE_TO limits who may depend on a module. LIBS are outside libraries, linked PRIVATE.
# LAYER defaults to the module layer: adding a module folder is one call with its DEPENDS and LIBS.
#
# The test `layering` (cmake/check_layers.cmake) reads every #include "folder/..." in src/ and fails when a
# folder includes one that its modules do not depend on, or a folder of src/ has no module.
include_guard(GLOBAL)

set(ZUV_LAYER_NAMES lib command config shell core module app)
set(ZUV_LAYER_lib 0)      # AppError, Result, text, database helpers
set(ZUV_LAYER_command 1)  # the command contract: calls, Args, replies, Ctx, run_blocking, host interfaces
set(ZUV_LAYER_config 2)   # the application context, the Linux platform layer
set(ZUV_LAYER_shell 3)    # server, windows, built-in commands
set(ZUV_LAYER_core 4)     # the managed states
set(ZUV_LAYER_module 5)   # the commands' modules
set(ZUV_LAYER_app 6)      # composition: the command table, the dispatcher, start-up

set_property(GLOBAL PROPERTY ZUV_MODULES "")

function(zuv_module name)
  cmake_parse_arguments(M "" "LAYER;FOLDER" "SOURCES;DEPENDS;LIBS;VISIBLE_TO" ${ARGN})
  if(NOT M_LAYER)
    set(M_LAYER module)
  endif()
  if(NOT DEFINED ZUV_LAYER_${M_LAYER})
    message(FATAL_ERROR "zuv_module(${name}): unknown layer ${M_LAYER} (one of ${ZUV_LAYER_NAMES})")
  endif()
  set(rank ${ZUV_LAYER_${M_LAYER}})
  if(NOT M_FOLDER)
    set(M_FOLDER ${name})
  endif()
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${M_FOLDER}/*.cpp)
  endif()

  set(closure "")
  foreach(dep ${M_DEPENDS})
    get_property(known GLOBAL PROPERTY ZUV_MODULE_${dep} SET)
    if(NOT known)
      message(FATAL_ERROR "zuv_module(${name}): ${dep} is not declared yet (declare it first; no cycles)")
    endif()
    get_property(dep_rank GLOBAL PROPERTY ZUV_MODULE_${dep})
    if(dep_rank GREATER rank)
      message(FATAL_ERROR "zuv_module(${name}): ${dep} is in a higher layer")
    endif()
    get_property(visible GLOBAL PROPERTY ZUV_VISIBLE_${dep})
    if(visible AND NOT name IN_LIST visible)
      message(FATAL_ERROR "zuv_module(${name}): ${dep} may be used only by ${visible}")
    endif()
    get_property(dep_closure GLOBAL PROPERTY ZUV_CLOSURE_${dep})
    list(APPEND closure ${dep} ${dep_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)

  set(target zuv_${name})
  if(M_SOURCES)
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    foreach(dep ${M_DEPENDS})
      target_link_libraries(${target} PRIVATE zuv_${dep})
    endforeach()
    target_link_libraries(${target} PRIVATE ${M_LIBS})
    foreach(src ${M_SOURCES})
      get_filename_component(stem ${src} NAME_WE)
      set_property(GLOBAL PROPERTY ZUV_OWNER_${M_FOLDER}/${stem} ${target})
    endforeach()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    foreach(dep ${M_DEPENDS})
      target_link_libraries(${target} INTERFACE zuv_${dep})
    endforeach()
    target_link_libraries(${target} INTERFACE ${M_LIBS})
  endif()

  set_property(GLOBAL PROPERTY ZUV_MODULE_${name} ${rank})
  set_property(GLOBAL PROPERTY ZUV_CLOSURE_${name} ${closure})
  set_property(GLOBAL PROPERTY ZUV_VISIBLE_${name} ${M_VISIBLE_TO})
  set_property(GLOBAL APPEND PROPERTY ZUV_MODULES ${name})
  get_property(folder_modules GLOBAL PROPERTY ZUV_FOLDER_${M_FOLDER})
  if(NOT folder_modules)
    set_property(GLOBAL APPEND PROPERTY ZUV_FOLDERS ${M_FOLDER})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZUV_FOLDER_${M_FOLDER} ${name})
endfunction()

# The libraries a source file (a test, a benchmark) needs: the owners of the headers it includes, following
# the includes of the test folder's own headers. A header src/F/x.hpp belongs to the library built from
# src/F/x.cpp, else to the module named F.
function(zuv_link_for target source)
  set(seen "")
  set(queue ${source})
  set(libs "")
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen OR NOT EXISTS ${file})
      continue()
    endif()
    list(APPEND seen ${file})
    file(STRINGS ${file} lines REGEX "^#include [\"<]")
    get_filename_component(dir ${file} DIRECTORY)
    foreach(line ${lines})
      # outside libraries the tree links by pkg-config or CMake package
      foreach(pair "curl/=PkgConfig::CURL" "SQLiteCpp/=SQLiteCpp" "sqlite3.h=PkgConfig::SQLITE3"
                   "fftw3.h=PkgConfig::FFTW3F" "unicode/=PkgConfig::ICU_UC" "spdlog/=PkgConfig::SPDLOG"
                   "brotli/=PkgConfig::BROTLI" "openssl/=OpenSSL::Crypto" "gtk/=PkgConfig::GTK"
                   "boost/url=Boost::url" "glib.h=PkgConfig::GIO" "gio/=PkgConfig::GIO"
                   "sodium.h=PkgConfig::SODIUM")
        string(REPLACE "=" ";" kv "${pair}")
        list(GET kv 0 prefix)
        list(GET kv 1 lib)
        string(FIND "${line}" "#include <${prefix}" at)
        if(at EQUAL 0)
          list(APPEND libs ${lib})
        endif()
      endforeach()
      if(NOT line MATCHES "^#include \"([^\"]+)\"")
        continue()
      endif()
      set(inc ${CMAKE_MATCH_1})
      if(EXISTS ${dir}/${inc})
        list(APPEND queue ${dir}/${inc})
      elseif(EXISTS ${CMAKE_SOURCE_DIR}/tests/${inc})
        list(APPEND queue ${CMAKE_SOURCE_DIR}/tests/${inc})
      elseif(inc MATCHES "^([a-z_]+)/([a-z_0-9]+)\\.hpp$" AND EXISTS ${CMAKE_SOURCE_DIR}/src/${inc})
        get_property(owner GLOBAL PROPERTY ZUV_OWNER_${CMAKE_MATCH_1}/${CMAKE_MATCH_2})
        if(NOT owner)
          set(owner zuv_${CMAKE_MATCH_1})
        endif()
        list(APPEND libs ${owner})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES libs)
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# Writes the folders' allowed includes for the layering test and registers it.
function(zuv_layering_test)
  get_property(folders GLOBAL PROPERTY ZUV_FOLDERS)
  set(manifest "")
  foreach(folder ${folders})
    get_property(names GLOBAL PROPERTY ZUV_FOLDER_${folder})
    set(allowed "")
    foreach(n ${names})
      get_property(c GLOBAL PROPERTY ZUV_CLOSURE_${n})
      foreach(dep ${n} ${c})
        # a module's folder, whatever its library is called
        foreach(f ${folders})
          get_property(in_f GLOBAL PROPERTY ZUV_FOLDER_${f})
          if(dep IN_LIST in_f)
            list(APPEND allowed ${f})
          endif()
        endforeach()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed "," allowed_text)
    string(APPEND manifest "${folder}:${allowed_text}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${manifest}")
  add_test(NAME layering
           COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src -DMANIFEST=${CMAKE_BINARY_DIR}/layers.txt
                   -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)
endfunction()
