
# Rhythm analysis: single-precision FFT.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(zuvcore PUBLIC PkgConfig::FFTW3F)
