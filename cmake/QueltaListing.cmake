# Run by quelta_add_onefile at every build (cmake -P), after the targets
# named in DEPENDS: writes LISTING, one line per entry below APP_DIR (its
# kind and relative path; for a file also its size and modification time to
# the microsecond), and rewrites it only when that text changes. The packing
# depends on LISTING, so a file that any step of this build added, removed
# or changed packs again in this same build; an unchanged tree leaves
# LISTING as it was, and Ninja skips the packing.
#   cmake -DAPP_DIR=<dir> -DLISTING=<file> -P QueltaListing.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED APP_DIR OR NOT DEFINED LISTING)
  message(FATAL_ERROR "QueltaListing.cmake: give -DAPP_DIR=<dir> -DLISTING=<file>")
endif()
set(text "")
if(IS_DIRECTORY "${APP_DIR}")
  # Links are listed, not followed (the packer refuses them).
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${APP_DIR}" "${APP_DIR}/*")
  list(SORT entries)
  foreach(entry IN LISTS entries)
    set(path "${APP_DIR}/${entry}")
    if(IS_SYMLINK "${path}")
      string(APPEND text "link ${entry}\n")
    elseif(IS_DIRECTORY "${path}")
      string(APPEND text "dir ${entry}\n")
    else()
      file(SIZE "${path}" size)
      file(TIMESTAMP "${path}" time "%s.%f" UTC)
      string(APPEND text "file ${size} ${time} ${entry}\n")
    endif()
  endforeach()
else()
  set(text "no APP_DIR\n")
endif()
set(old "")
if(EXISTS "${LISTING}")
  file(READ "${LISTING}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${LISTING}" "${text}")
endif()
