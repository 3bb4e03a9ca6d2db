# Host build: the packer quelta-pack and its tests, native.
include("${QUELTA_ROOT}/cmake/flags.cmake")

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(Threads REQUIRED)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

add_subdirectory(build)
add_subdirectory(tests/host)

# The package config for downstream projects: find_package(Quelta CONFIG),
# and the toolchain file such a project builds its main.dll with.
# QueltaConfigVersion.cmake lets find_package(Quelta 1.0 CONFIG) pick a
# compatible install: the same major version, any target architecture (the
# packer is a tool, not a library linked into the project).
include(CMakePackageConfigHelpers)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/QueltaConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES "${QUELTA_ROOT}/cmake/QueltaConfig.cmake" "${CMAKE_BINARY_DIR}/QueltaConfigVersion.cmake"
  "${QUELTA_ROOT}/cmake/QueltaListing.cmake" "${QUELTA_ROOT}/cmake/mingw-w64.cmake" DESTINATION lib/cmake/Quelta)
# The header that makes an existing main or wmain an application DLL.
install(FILES "${QUELTA_ROOT}/include/quelta/run_main.h" DESTINATION include/quelta)
