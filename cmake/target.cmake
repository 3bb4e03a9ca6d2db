# Target build: the launcher library (UCRT, shipped), the same code built
# against mingw's default C runtime for the GoogleTest programs (Debian's
# winpthread is built for msvcrt), fixtures and tests run under Wine.
set(QUELTA_OUT "${QUELTA_ROOT}/out" CACHE PATH "the out/ directory")
set(QUELTA_ZSTD_UCRT "${QUELTA_OUT}/deps/zstd-ucrt" CACHE PATH "zstd built for UCRT")
set(QUELTA_ZSTD_MSVCRT "${QUELTA_OUT}/deps/zstd-msvcrt" CACHE PATH "zstd built for the default CRT")
set(QUELTA_ZSTD_UCRT_MT "${QUELTA_OUT}/deps/zstd-ucrt-mt" CACHE PATH "zstd built for UCRT with worker threads")
set(QUELTA_HOST_BUILD "${QUELTA_OUT}/host" CACHE PATH "host build tree (its tests join this tree's CTest run)")
set(QUELTA_PACK "${QUELTA_OUT}/bin/quelta-pack" CACHE FILEPATH "the packer, to make test launchers")

include("${QUELTA_ROOT}/cmake/flags.cmake")

add_library(zstd_ucrt STATIC IMPORTED)
set_target_properties(zstd_ucrt PROPERTIES IMPORTED_LOCATION "${QUELTA_ZSTD_UCRT}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QUELTA_ZSTD_UCRT}/include")
add_library(zstd_ucrt_mt STATIC IMPORTED)
set_target_properties(zstd_ucrt_mt PROPERTIES IMPORTED_LOCATION "${QUELTA_ZSTD_UCRT_MT}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QUELTA_ZSTD_UCRT_MT}/include")
add_library(zstd_msvcrt STATIC IMPORTED)
set_target_properties(zstd_msvcrt PROPERTIES IMPORTED_LOCATION "${QUELTA_ZSTD_MSVCRT}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QUELTA_ZSTD_MSVCRT}/include")

# The launcher code, twice: shipped (UCRT) and for test programs.
add_library(quelta_launcher STATIC)
add_library(quelta_launcher_testcrt STATIC)
foreach(lib quelta_launcher quelta_launcher_testcrt)
  target_include_directories(${lib} PUBLIC "${QUELTA_ROOT}")
  target_link_libraries(${lib} PUBLIC quelta_flags quelta_crt_printf PRIVATE quelta_launcher_code)
endforeach()
target_link_libraries(quelta_launcher PUBLIC quelta_ucrt zstd_ucrt)
target_link_libraries(quelta_launcher_testcrt PUBLIC zstd_msvcrt)

function(quelta_sources)
  foreach(src ${ARGN})
    get_filename_component(abs "${src}" ABSOLUTE)
    target_sources(quelta_launcher PRIVATE "${abs}")
    target_sources(quelta_launcher_testcrt PRIVATE "${abs}")
  endforeach()
endfunction()

# Image options of every UCRT program of the project (the runtime's own
# link option comes with quelta_ucrt).
set(QUELTA_UCRT_LINK -static -municode -mwindows -Wl,--no-insert-timestamp)

include("${QUELTA_ROOT}/cmake/launcher_image.cmake")

# GoogleTest, cross-built (default CRT).
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

# Wine runs every target program that CTest starts.
set(CMAKE_CROSSCOMPILING_EMULATOR "${QUELTA_ROOT}/scripts/wine-run")

# A GoogleTest program of launcher code, run under Wine.
# Such programs are linked without the packer, so they get test values of
# the build settings that the packer generates for a launcher image.
function(quelta_target_test name)
  add_executable(${name} ${ARGN} "${QUELTA_ROOT}/tests/support/test_settings.cpp")
  target_link_libraries(${name} PRIVATE quelta_launcher_testcrt GTest::gtest_main)
  target_link_options(${name} PRIVATE -static)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# A UCRT program built like the launcher (same runtime, same image options).
function(quelta_ucrt_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE quelta_launcher)
  target_link_options(${name} PRIVATE ${QUELTA_UCRT_LINK})
endfunction()

# A launcher template: the launcher library and an entry (the launcher's
# own, or a probe's from object libraries), linked once at build time.
function(quelta_template name)
  add_executable(${name} ${ARGN})
  # SHELL32 for probes that call it directly (the launcher loads it at run
  # time; an unused import library adds no import).
  target_link_libraries(${name} PRIVATE quelta_launcher quelta_launcher_code shell32)
  target_link_options(${name} PRIVATE ${QUELTA_TEMPLATE_IMAGE_OPTIONS})
endfunction()

# The template that the packer packs into by default.
quelta_template(quelta_launcher_template "${QUELTA_ROOT}/launcher/entry.cpp")
set_target_properties(quelta_launcher_template PROPERTIES OUTPUT_NAME launcher)

# The program-starting DLL that quelta-pack --run packs as main.dll: the
# launcher's own code, built once beside the template (UCRT, like it).
add_library(quelta_run_dll SHARED "${QUELTA_ROOT}/launcher/run_entry.cpp")
set_target_properties(quelta_run_dll PROPERTIES PREFIX "" OUTPUT_NAME run)
target_link_libraries(quelta_run_dll PRIVATE quelta_launcher quelta_launcher_code)
target_link_options(quelta_run_dll PRIVATE -static -s -Wl,--no-insert-timestamp)

# Every build stages the template and the program-starting DLL into
# out/lib/quelta, beside the staged packer (out/bin), so that the test
# launchers packed below use the ones just built.
set(stage "${QUELTA_OUT}/lib/quelta")
add_custom_command(OUTPUT "${stage}/launcher.exe" "${stage}/run.dll"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:quelta_launcher_template>" "${stage}/launcher.exe"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:quelta_run_dll>" "${stage}/run.dll"
  DEPENDS quelta_launcher_template "$<TARGET_FILE:quelta_launcher_template>"
    quelta_run_dll "$<TARGET_FILE:quelta_run_dll>"
  VERBATIM)
add_custom_target(quelta_stage ALL DEPENDS "${stage}/launcher.exe" "${stage}/run.dll")

# A launcher packed by the staged packer (out/bin/quelta-pack), exactly as a
# user's would be:
#   quelta_packed_launcher(NAME (APP_DIR dir | DATA_IN file)
#     [LINK_EXTRA object-library...] [OPTIONS packer-option...] [DEPENDS ...])
# With LINK_EXTRA, the object libraries (one of them defines wWinMain: a
# probe program) are linked with the launcher library into a template of
# their own, NAME_template.exe, which is packed with --template.
# The result is NAME.exe in the current binary directory.
function(quelta_packed_launcher name)
  cmake_parse_arguments(P "" "APP_DIR;DATA_IN" "LINK_EXTRA;OPTIONS;DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  set(input_args)
  set(deps "${QUELTA_PACK}" ${P_DEPENDS})
  if(P_APP_DIR)
    list(APPEND input_args "${P_APP_DIR}")
  else()
    list(APPEND input_args --data-in "${P_DATA_IN}")
    list(APPEND deps "${P_DATA_IN}")
  endif()
  if(P_LINK_EXTRA)
    quelta_template(${name}_template)
    target_link_libraries(${name}_template PRIVATE ${P_LINK_EXTRA})
    list(APPEND input_args --template "$<TARGET_FILE:${name}_template>")
    list(APPEND deps ${name}_template "$<TARGET_FILE:${name}_template>")
  else()
    list(APPEND deps quelta_stage "${QUELTA_OUT}/lib/quelta/launcher.exe")
  endif()
  add_custom_command(OUTPUT "${out}"
    COMMAND "${QUELTA_PACK}" -q ${input_args} ${P_OPTIONS} -o "${out}"
    DEPENDS ${deps}
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${out}")
endfunction()

# An object library of UCRT code for LINK_EXTRA (a probe program).
function(quelta_probe_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_link_libraries(${name} PRIVATE quelta_launcher quelta_launcher_code)
endfunction()

# A DLL of a packaged application (the example, test applications), built
# for the UCRT like the launcher that loads it, and named without "lib".
function(quelta_app_dll name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE quelta_flags quelta_ucrt quelta_launcher_code)
  target_link_options(${name} PRIVATE -static -Wl,--no-insert-timestamp)
endfunction()

# An application directory laid out afresh in the build tree, for packing:
#   quelta_app_directory(<dir> <relative path> <file> [<relative path> <file>]...)
# Files may be generator expressions ($<TARGET_FILE:dll>). Sets <dir>.stamp
# as the output to depend on (outside the directory, so it is not packed).
function(quelta_app_directory dir)
  set(commands COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dir}")
  set(sources)
  set(entries ${ARGN})
  while(entries)
    list(POP_FRONT entries relative source)
    get_filename_component(parent "${dir}/${relative}" DIRECTORY)
    list(APPEND commands COMMAND "${CMAKE_COMMAND}" -E make_directory "${parent}"
      COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${dir}/${relative}")
    list(APPEND sources "${source}")
  endwhile()
  add_custom_command(OUTPUT "${dir}.stamp" ${commands}
    COMMAND "${CMAKE_COMMAND}" -E touch "${dir}.stamp"
    DEPENDS ${sources} VERBATIM)
endfunction()

add_subdirectory(launcher)
add_subdirectory(platform)
add_subdirectory(spec)
add_subdirectory(payload)
add_subdirectory(child)
add_subdirectory(examples)
# The packer for Windows, staged as out/bin/quelta-pack.exe beside the
# Linux one (scripts/install --windows lays it out for a Windows machine).
add_subdirectory(build)
add_custom_command(OUTPUT "${QUELTA_OUT}/bin/quelta-pack.exe"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:quelta-pack>" "${QUELTA_OUT}/bin/quelta-pack.exe"
  DEPENDS quelta-pack "$<TARGET_FILE:quelta-pack>" VERBATIM)
add_custom_target(quelta_pack_windows ALL DEPENDS "${QUELTA_OUT}/bin/quelta-pack.exe")
add_subdirectory(tests)

# The install tree beside the packer: PREFIX/lib/quelta/launcher.exe.
# and PREFIX/lib/quelta/run.dll, the program-starting DLL of --run.
install(TARGETS quelta_launcher_template RUNTIME DESTINATION lib/quelta)
install(FILES "$<TARGET_FILE:quelta_run_dll>" DESTINATION lib/quelta)

# The host build's tests join this tree's CTest run, so one summary counts all.
if(EXISTS "${QUELTA_HOST_BUILD}/CTestTestfile.cmake")
  file(WRITE "${CMAKE_BINARY_DIR}/host_tests.cmake" "subdirs(\"${QUELTA_HOST_BUILD}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/host_tests.cmake")
endif()


