# Quelta: pack an application directory into one Windows executable.
#
#   find_package(Quelta 1.0 CONFIG REQUIRED)
#   quelta_add_onefile(<target> APP_DIR <dir> OUTPUT <file.exe>
#     [COMPANY <text>] [PRODUCT <text>] [DESCRIPTION <text>] [VERSION <A.B.C.D>]
#     [ICON <file.ico>] [LEVEL <1-22>] [THREADS <1-256>] [CONSOLE]
#     [EXECUTION_LEVEL asInvoker|highestAvailable|requireAdministrator]
#     [TARGET_SPEC <spec>] [COPYRIGHT <text>] [REUSE] [STRICT] [EXCLUDE <glob>...]
#     [RUN <program.exe> [RUN_ARGS <arg>...]] [DLL_PATH <dir>...]
#     [DEPENDS <targets or files>...])
#
# Each keyword passes the packer option of its name (VERSION is the
# application's version, --app-version; CONSOLE is --console, REUSE
# --reuse, STRICT --strict; each EXCLUDE glob one --exclude, each RUN_ARGS
# value one --run-arg, each DLL_PATH directory one --dll-path); see
# quelta-pack --help for what each does and its default. With RUN, APP_DIR
# holds an ordinary program (its path inside APP_DIR) and no main.dll.
#
# <target> (built by default) packs APP_DIR into OUTPUT with quelta-pack,
# and packs again whenever an input changes: a file below APP_DIR (also one
# added or removed), the icon, a setting, the packer or its launcher library.
# Name in DEPENDS the targets that put files into APP_DIR (the main.dll
# library, a copy step), so that they run first: what they add, remove or
# change is packed in the same build. A relative APP_DIR or ICON is taken
# from the current source directory, a relative OUTPUT from the current
# binary directory; OUTPUT must not lie inside APP_DIR. EXECUTION_LEVEL and
# CONSOLE are checked when the project is configured.
#
# Also set: QUELTA_PACK_EXECUTABLE (the packer), the imported executable
# Quelta::quelta-pack, and QUELTA_TOOLCHAIN_FILE, the mingw-w64 toolchain
# file to configure a project that builds main.dll with
# (-DCMAKE_TOOLCHAIN_FILE=...), and QUELTA_INCLUDE_DIR, which holds
# quelta/run_main.h (an existing main or wmain as main.dll in one line).

# Functions keep the policies in force where they are defined.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

get_filename_component(_quelta_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
# The packer of the machine that builds: quelta-pack.exe on Windows.
if(CMAKE_HOST_WIN32)
  set(QUELTA_PACK_EXECUTABLE "${_quelta_prefix}/bin/quelta-pack.exe")
else()
  set(QUELTA_PACK_EXECUTABLE "${_quelta_prefix}/bin/quelta-pack")
endif()
set(QUELTA_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
set(_quelta_listing_script "${CMAKE_CURRENT_LIST_DIR}/QueltaListing.cmake")
set(QUELTA_INCLUDE_DIR "${_quelta_prefix}/include")
if(NOT EXISTS "${QUELTA_PACK_EXECUTABLE}" OR NOT EXISTS "${_quelta_prefix}/lib/quelta/launcher.exe")
  set(Quelta_FOUND FALSE)
  set(Quelta_NOT_FOUND_MESSAGE
    "incomplete Quelta installation in ${_quelta_prefix}: bin/quelta-pack or lib/quelta/launcher.exe missing")
  cmake_policy(POP)
  return()
endif()
if(NOT TARGET Quelta::quelta-pack)
  add_executable(Quelta::quelta-pack IMPORTED)
  set_target_properties(Quelta::quelta-pack PROPERTIES IMPORTED_LOCATION "${QUELTA_PACK_EXECUTABLE}")
endif()

function(quelta_add_onefile target)
  set(values APP_DIR OUTPUT COMPANY PRODUCT DESCRIPTION VERSION ICON LEVEL THREADS EXECUTION_LEVEL TARGET_SPEC
    COPYRIGHT RUN)
  set(lists DEPENDS EXCLUDE RUN_ARGS DLL_PATH)
  cmake_parse_arguments(PARSE_ARGV 1 Q "CONSOLE;REUSE;STRICT" "${values}" "${lists}")
  _quelta_check_values(${target} "CONSOLE;REUSE;STRICT;${lists};${values}" ${ARGN})
  if(Q_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quelta_add_onefile(${target}): unknown arguments: ${Q_UNPARSED_ARGUMENTS}")
  endif()
  if(Q_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "quelta_add_onefile(${target}): no value given for ${Q_KEYWORDS_MISSING_VALUES}")
  endif()
  if(NOT Q_APP_DIR OR NOT Q_OUTPUT)
    message(FATAL_ERROR "quelta_add_onefile(${target}): APP_DIR and OUTPUT are required")
  endif()
  get_filename_component(app_dir "${Q_APP_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${Q_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  string(FIND "${output}/" "${app_dir}/" inside)
  if(inside EQUAL 0)
    message(FATAL_ERROR "quelta_add_onefile(${target}): OUTPUT ${output} lies inside APP_DIR ${app_dir}")
  endif()

  set(options)
  set(inputs)
  # Keyword and option, one row each.
  foreach(row COMPANY=company PRODUCT=product DESCRIPTION=description VERSION=app-version LEVEL=level
      THREADS=threads EXECUTION_LEVEL=execution-level TARGET_SPEC=target-spec COPYRIGHT=copyright
      RUN=run)
    string(REPLACE "=" ";" row "${row}")
    list(GET row 0 setting)
    list(GET row 1 flag)
    if(DEFINED Q_${setting})
      list(APPEND options "--${flag}" "${Q_${setting}}")
    endif()
  endforeach()
  foreach(flag CONSOLE REUSE STRICT)
    if(Q_${flag})
      string(TOLOWER "${flag}" option)
      list(APPEND options "--${option}")
    endif()
  endforeach()
  foreach(glob IN LISTS Q_EXCLUDE)
    list(APPEND options --exclude "${glob}")
  endforeach()
  # "--run-arg=" keeps an argument that starts with a dash, or is empty, a
  # value of its option.
  foreach(arg IN LISTS Q_RUN_ARGS)
    list(APPEND options "--run-arg=${arg}")
  endforeach()
  foreach(dir IN LISTS Q_DLL_PATH)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options --dll-path "${dir}")
  endforeach()
  if(DEFINED Q_ICON)
    get_filename_component(icon "${Q_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options --icon "${icon}")
    list(APPEND inputs "${icon}")
  endif()

  # The settings, rewritten only when they change: a build system that does
  # not track command lines still packs again for a new setting.
  set(state_dir "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.quelta")
  set(settings_file "${state_dir}/settings.txt")
  string(REPLACE ";" "\n" settings_text "${options}")
  set(old_settings "")
  if(EXISTS "${settings_file}")
    file(READ "${settings_file}" old_settings)
  endif()
  if(NOT old_settings STREQUAL "${settings_text}\n")
    file(WRITE "${settings_file}" "${settings_text}\n")
  endif()

  # The packer names every file and directory it read in a depfile, so new,
  # changed and removed files below APP_DIR all count, and so does the
  # launcher template it packed into. But Ninja reads those before anything
  # runs, and targets in DEPENDS are only ordered before the packing: what a
  # copy step changed in this build would be packed only by the next. So at
  # every build (it depends on a file that never exists), after DEPENDS,
  # APP_DIR is listed into a file that is rewritten only when the listing
  # changes, and the packing depends on that file: Ninja and Make both look
  # at its time again once the listing ran.
  set(depfile "${state_dir}/pack.d")
  set(listing "${state_dir}/app_dir.txt")
  set(always "${state_dir}/always")
  set_source_files_properties("${always}" PROPERTIES SYMBOLIC TRUE)
  add_custom_command(OUTPUT "${always}" COMMAND "${CMAKE_COMMAND}" -E true VERBATIM)
  add_custom_command(OUTPUT "${listing}"
    COMMAND "${CMAKE_COMMAND}" "-DAPP_DIR=${app_dir}" "-DLISTING=${listing}" -P "${_quelta_listing_script}"
    DEPENDS "${always}" "${_quelta_listing_script}" ${Q_DEPENDS}
    COMMENT "Listing ${app_dir}"
    VERBATIM)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${QUELTA_PACK_EXECUTABLE}" -q "${app_dir}" -o "${output}" --depfile "${depfile}" ${options}
    DEPENDS "${QUELTA_PACK_EXECUTABLE}" "${settings_file}" "${listing}" ${inputs} ${Q_DEPENDS}
    DEPFILE "${depfile}"
    COMMENT "Packing ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

# Values the packer would refuse only when the build runs, refused when the
# project is configured: EXECUTION_LEVEL one of the packer's three (in that
# letter case), CONSOLE a keyword without a value.
function(_quelta_check_values target keywords)
  set(levels asInvoker highestAvailable requireAdministrator)
  set(previous "")
  foreach(arg IN LISTS ARGN)
    if(previous STREQUAL "EXECUTION_LEVEL" AND NOT arg IN_LIST levels AND NOT arg IN_LIST keywords)
      set(hint "")
      foreach(level IN LISTS levels)
        string(TOLOWER "${level}" lower_level)
        string(TOLOWER "${arg}" lower_arg)
        if(lower_level STREQUAL lower_arg)
          set(hint " (did you mean ${level}? the letter case matters)")
        endif()
      endforeach()
      string(REPLACE ";" ", " choices "${levels}")
      message(FATAL_ERROR
        "quelta_add_onefile(${target}): EXECUTION_LEVEL ${arg} is not one of ${choices}${hint}")
    endif()
    if(previous STREQUAL "CONSOLE" AND NOT arg IN_LIST keywords)
      message(FATAL_ERROR "quelta_add_onefile(${target}): CONSOLE takes no value (${arg} given): name CONSOLE "
        "for a console-subsystem executable, leave it out for a GUI-subsystem one")
    endif()
    set(previous "${arg}")
  endforeach()
endfunction()

cmake_policy(POP)
