
# Rhythm analysis: single-precision FFT.
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(zuvcore PUBLIC PkgConfig::FFTW3F)

# Credential store: the Secret Service through libsecret.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(zuvcore PUBLIC PkgConfig::LIBSECRET)

# Transcript store and search: Unicode properties (white space, letters and numbers of every script).
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(zuvcore PUBLIC PkgConfig::ICU_UC)
