# Google Benchmark and libsndfile for the benchmarks. Natively they are the
# system packages. The i686 Windows build compiles both from Debian's source
# packages (no mingw builds of them are packaged): scripts/bench --win32
# unpacks them with scripts/debian-source into TAMSOREL_BENCH_SOURCES.
if(CMAKE_CROSSCOMPILING)
  set(TAMSOREL_BENCH_SOURCES "" CACHE PATH "Folder with the benchmark and libsndfile source packages unpacked")
  foreach(package benchmark libsndfile)
    if(NOT EXISTS "${TAMSOREL_BENCH_SOURCES}/${package}/CMakeLists.txt")
      message(FATAL_ERROR "${package} sources not found in '${TAMSOREL_BENCH_SOURCES}': "
                          "run scripts/debian-source <folder> benchmark libsndfile")
    endif()
  endforeach()

  # Debian's build names the version (its sources do not read it from git);
  # the same from the package's changelog.
  file(STRINGS "${TAMSOREL_BENCH_SOURCES}/benchmark/debian/changelog" benchmark_changelog LIMIT_COUNT 1)
  string(REGEX MATCH "\\(([0-9.]+)" benchmark_changelog "${benchmark_changelog}")
  set(GIT_VERSION "${CMAKE_MATCH_1}" CACHE STRING "" FORCE)
  set(BENCHMARK_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_GTEST_TESTS OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_INSTALL_DOCS OFF CACHE BOOL "" FORCE)
  set(BENCHMARK_ENABLE_WERROR OFF CACHE BOOL "" FORCE)
  add_subdirectory("${TAMSOREL_BENCH_SOURCES}/benchmark" "${CMAKE_BINARY_DIR}/_benchmark" EXCLUDE_FROM_ALL SYSTEM)

  # Plain 16-bit PCM WAV is all the references read and write: no codec
  # libraries, no programs.
  set(ENABLE_EXTERNAL_LIBS OFF CACHE BOOL "" FORCE)
  set(ENABLE_MPEG OFF CACHE BOOL "" FORCE)
  set(BUILD_PROGRAMS OFF CACHE BOOL "" FORCE)
  set(BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
  set(ENABLE_CPACK OFF CACHE BOOL "" FORCE)
  set(ENABLE_PACKAGE_CONFIG OFF CACHE BOOL "" FORCE)
  set(INSTALL_PKGCONFIG_MODULE OFF CACHE BOOL "" FORCE)
  set(INSTALL_MANPAGES OFF CACHE BOOL "" FORCE)
  add_subdirectory("${TAMSOREL_BENCH_SOURCES}/libsndfile" "${CMAKE_BINARY_DIR}/_libsndfile" EXCLUDE_FROM_ALL SYSTEM)
  set(TAMSOREL_SNDFILE_LIBRARY sndfile)
else()
  find_package(benchmark REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  set(TAMSOREL_SNDFILE_LIBRARY PkgConfig::SNDFILE)
endif()
