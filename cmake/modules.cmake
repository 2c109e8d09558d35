# The backend's libraries, bottom layer first (see cmake/layers.cmake). A new module folder src/NAME is one
# zuv_module(NAME DEPENDS ... LIBS ...) call here and one row per command in src/app/table.cpp.
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)        # rhythm: single-precision FFT
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)  # platform: the Secret Service
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)          # Unicode properties and UTF-8
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)            # shell: main loop, session bus
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)  # the desktop window only
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)          # asr: engine archives
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)       # update: package signatures

zuv_module(lib LAYER lib
  LIBS nlohmann_json::nlohmann_json SQLiteCpp PkgConfig::SQLITE3 PkgConfig::ICU_UC)

zuv_module(command LAYER command DEPENDS lib
  LIBS Threads::Threads Boost::headers nlohmann_json::nlohmann_json)

zuv_module(config LAYER config DEPENDS lib
  LIBS nlohmann_json::nlohmann_json PkgConfig::BROTLI zuv_assets)
zuv_module(platform LAYER config DEPENDS lib config
  LIBS Boost::headers nlohmann_json::nlohmann_json PkgConfig::SPDLOG PkgConfig::LIBSECRET)

# The shell: everything but the desktop window, which alone links GTK and WebKitGTK.
zuv_module(shell LAYER shell DEPENDS lib command config platform VISIBLE_TO shell_window app app_run
  SOURCES src/shell/app.cpp src/shell/builtin.cpp src/shell/dialogs.cpp src/shell/http_rules.cpp src/shell/mainloop.cpp
          src/shell/opener.cpp src/shell/probe.cpp src/shell/scope.cpp src/shell/server.cpp src/shell/server_files.cpp
          src/shell/server_ws.cpp src/shell/wire.cpp
  LIBS Boost::headers Boost::url nlohmann_json::nlohmann_json OpenSSL::Crypto PkgConfig::SPDLOG PkgConfig::GIO)
# The desktop window (gtk_host.cpp) is a module of its own, zuv_window, the one binary that links GTK and
# WebKitGTK. It links none of the tree's libraries: what it calls (App, MainLoop, the opener, the folders) it
# takes from the executable, which exports its zuv:: symbols. zuv_shell_window carries the module's bytes
# and loads them in window mode only (window_module.cpp), so a headless run maps no GTK library and the
# program stays one file.
add_library(zuv_window MODULE src/shell/gtk_host.cpp)
target_include_directories(zuv_window PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zuv_window PRIVATE nlohmann_json::nlohmann_json PkgConfig::SPDLOG PkgConfig::GTK)
set_target_properties(zuv_window PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                           LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(ZUV_WINDOW_MODULE_FILE ${CMAKE_BINARY_DIR}/zuv_window.so)
zuv_module(shell_window LAYER shell FOLDER shell DEPENDS lib command config platform shell VISIBLE_TO app_run
  SOURCES src/shell/window_module.cpp
  LIBS ${CMAKE_DL_LIBS})
add_dependencies(zuv_shell_window zuv_window)
target_compile_definitions(zuv_shell_window PRIVATE ZUV_WINDOW_MODULE_FILE="${ZUV_WINDOW_MODULE_FILE}")
# The module is pulled in by the assembler, which the compiler's dependency scan does not see.
set_source_files_properties(src/shell/window_module.cpp PROPERTIES OBJECT_DEPENDS ${ZUV_WINDOW_MODULE_FILE})
target_link_options(zuv_shell_window INTERFACE
  "LINKER:--dynamic-list=${CMAKE_SOURCE_DIR}/cmake/window_exports.list")
set_property(TARGET zuv_shell_window APPEND PROPERTY INTERFACE_LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/window_exports.list)

# The managed states: AppState, MotionJobs, AuthState (SystemMonitor is the system module's).
zuv_module(state LAYER core DEPENDS lib command LIBS Boost::headers SQLiteCpp)

# The modules, each after what it uses.
# One HTTP exchange over libcurl, the one client every download and request of the program goes through.
zuv_module(http LIBS PkgConfig::CURL)
zuv_module(process DEPENDS lib command
  LIBS Boost::headers Boost::filesystem nlohmann_json::nlohmann_json)
zuv_module(settings DEPENDS lib command platform LIBS nlohmann_json::nlohmann_json)
zuv_module(system DEPENDS lib command state LIBS nlohmann_json::nlohmann_json)
zuv_module(analysis DEPENDS lib process LIBS Boost::headers)
zuv_module(shots DEPENDS analysis process)
zuv_module(index DEPENDS lib command state analysis
  LIBS nlohmann_json::nlohmann_json SQLiteCpp PkgConfig::SQLITE3 PkgConfig::ICU_UC)
zuv_module(rhythm DEPENDS lib command state index
  LIBS nlohmann_json::nlohmann_json SQLiteCpp PkgConfig::FFTW3F)
zuv_module(probe DEPENDS lib command state process LIBS Boost::headers nlohmann_json::nlohmann_json)
zuv_module(media DEPENDS lib command state process analysis shots index rhythm probe
  LIBS Boost::headers nlohmann_json::nlohmann_json SQLiteCpp)
# g++ 12 takes the inlined allocation of Asio's coroutine frames (aligned_new, then a sized delete) in the
# pipeline's long coroutines for a mismatched new and delete.
target_compile_options(zuv_media PRIVATE -Wno-mismatched-new-delete)
zuv_module(exporting DEPENDS lib command state process probe media
  LIBS Boost::headers nlohmann_json::nlohmann_json SQLiteCpp)
# The same false report for export_start's frame.
target_compile_options(zuv_exporting PRIVATE -Wno-mismatched-new-delete)
# The account: records, the saved session and tokens, the platform requests, browser sign-in, the commands.
zuv_module(auth DEPENDS lib command platform state process http
  LIBS Boost::headers nlohmann_json::nlohmann_json OpenSSL::Crypto PkgConfig::SPDLOG)
zuv_module(project DEPENDS lib command state platform index exporting auth
  LIBS nlohmann_json::nlohmann_json SQLiteCpp PkgConfig::SQLITE3 PkgConfig::SPDLOG)

zuv_module(asr DEPENDS lib command state platform process index media http
  LIBS Boost::headers nlohmann_json::nlohmann_json SQLiteCpp PkgConfig::LIBZIP OpenSSL::Crypto PkgConfig::SPDLOG)
# The motion render sink: the running renders' FFmpeg, frames and files.
zuv_module(motion DEPENDS lib command state process LIBS Boost::headers nlohmann_json::nlohmann_json)
zuv_module(net DEPENDS lib command state http LIBS Boost::headers Boost::url nlohmann_json::nlohmann_json)
# The updater: the manifest, the package download, its signature and the program's replacement.
zuv_module(update DEPENDS lib command config net http
  LIBS Boost::headers nlohmann_json::nlohmann_json PkgConfig::SODIUM PkgConfig::SPDLOG)

# Composition: the command table and its dispatcher; the start-up.
zuv_module(app LAYER app DEPENDS lib command shell state auth
  process settings system index rhythm probe media exporting project asr motion net
  SOURCES src/app/dispatch.cpp src/app/table.cpp
  LIBS Boost::headers PkgConfig::SPDLOG)
zuv_module(app_run LAYER app FOLDER app
  DEPENDS lib command config platform shell shell_window state auth process system app update asr
  SOURCES src/app/run.cpp
  LIBS Boost::headers PkgConfig::SPDLOG)
