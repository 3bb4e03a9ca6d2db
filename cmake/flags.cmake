# The compile settings of the project's own targets, in one place, for the
# main build (host and target) and the benchmark's. The build type decides
# the optimisation (scripts/build and scripts/bench pick Release); these
# targets add only what the code needs, each linked where it applies:
#   quelta_flags         every target: warnings; for Windows also the wide
#                        API, lean headers and the Windows 10 API level
#   quelta_ucrt          code for the Universal CRT, the launcher's runtime
#                        (compiled and linked through its API sets)
#   quelta_launcher_code code built like the launcher: no exceptions, no RTTI
#   quelta_crt_printf    the C runtime's own printf family instead of
#                        mingw's (the launcher's code and what includes it)
add_library(quelta_flags INTERFACE)
target_compile_options(quelta_flags INTERFACE -Wall -Wextra)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  target_compile_definitions(quelta_flags INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)

  set(QUELTA_UCRT_SPECS "${QUELTA_OUT}/toolchain/ucrt.specs" CACHE FILEPATH
    "specs file linking the Universal CRT through its API sets")
  add_library(quelta_ucrt INTERFACE)
  target_compile_options(quelta_ucrt INTERFACE -D_UCRT -D__MSVCRT_VERSION__=0x0E00 "-specs=${QUELTA_UCRT_SPECS}")
  target_link_options(quelta_ucrt INTERFACE "-specs=${QUELTA_UCRT_SPECS}")

  add_library(quelta_launcher_code INTERFACE)
  target_compile_options(quelta_launcher_code INTERFACE -fno-exceptions -fno-rtti)

  add_library(quelta_crt_printf INTERFACE)
  target_compile_definitions(quelta_crt_printf INTERFACE __USE_MINGW_ANSI_STDIO=0)
endif()
