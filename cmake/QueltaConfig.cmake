# Quelta: pack an application directory into one Windows executable.
#
#   find_package(Quelta CONFIG REQUIRED)
#   quelta_add_onefile(<target> APP_DIR <dir> OUTPUT <file.exe>
#     [COMPANY <text>] [PRODUCT <text>] [DESCRIPTION <text>] [VERSION <A.B.C.D>]
#     [ICON <file.ico>] [DEPENDS <targets or files>...])
#
# <target> builds <file.exe> and packs again whenever a file below APP_DIR,
# the icon or the packer changes. Name targets that produce files in
# APP_DIR (main.dll, say) in DEPENDS.
get_filename_component(_quelta_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(QUELTA_PACK_EXECUTABLE "${_quelta_prefix}/bin/quelta-pack" CACHE FILEPATH "the Quelta packer")
if(NOT EXISTS "${QUELTA_PACK_EXECUTABLE}")
  set(Quelta_FOUND FALSE)
  set(Quelta_NOT_FOUND_MESSAGE "quelta-pack not found at ${QUELTA_PACK_EXECUTABLE}")
  return()
endif()

function(quelta_add_onefile target)
  cmake_parse_arguments(Q "" "APP_DIR;OUTPUT;COMPANY;PRODUCT;DESCRIPTION;VERSION;ICON" "DEPENDS" ${ARGN})
  if(NOT Q_APP_DIR OR NOT Q_OUTPUT)
    message(FATAL_ERROR "quelta_add_onefile(${target}): APP_DIR and OUTPUT are required")
  endif()
  get_filename_component(app_dir "${Q_APP_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${Q_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(options)
  foreach(setting COMPANY PRODUCT DESCRIPTION VERSION ICON)
    if(DEFINED Q_${setting})
      string(TOLOWER "${setting}" flag)
      list(APPEND options "--${flag}" "${Q_${setting}}")
    endif()
  endforeach()
  # Re-globbed at every build, so added and removed files count too.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${app_dir}/*")
  if(DEFINED Q_ICON)
    list(APPEND inputs "${Q_ICON}")
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND "${QUELTA_PACK_EXECUTABLE}" -q "${app_dir}" -o "${output}" ${options}
    DEPENDS ${inputs} "${QUELTA_PACK_EXECUTABLE}" ${Q_DEPENDS}
    COMMENT "Packing ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
