# Usage: cmake -DSOURCE_DIR=<project> -P checklayers.cmake
# Each folder lists the project folders its files may not include; every
# folder under base/, migration/ and update/ needs its own list, so a new
# sub-folder cannot slip past the check.
#   base/               nothing of the project's upper layers
#   migration/dao/      base/ only
#   migration/          base/ and migration/dao/
#   update/download/    base/ only: one file over HTTPS, knows no database,
#                       no commit phase and no run
#   update/commit/      base/, migration/ and update/commit/: never the
#                       download or the run
#   update/             the run: everything below, never ui/
set(forbidden_base "ui/;update/;migration/")
set(forbidden_migration_dao "ui/;update/;migration/[a-z]+\\.h")
set(forbidden_migration "ui/;update/")
set(forbidden_update_download "ui/;migration/;update/[a-z]+\\.h;update/commit/")
set(forbidden_update_commit "ui/;update/[a-z]+\\.h;update/download/")
set(forbidden_update "ui/")

set(violations "")
file(GLOB_RECURSE files ${SOURCE_DIR}/base/*.h ${SOURCE_DIR}/base/*.cpp
                        ${SOURCE_DIR}/migration/*.h ${SOURCE_DIR}/migration/*.cpp
                        ${SOURCE_DIR}/update/*.h ${SOURCE_DIR}/update/*.cpp)
foreach(file ${files})
  file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
  get_filename_component(folder ${name} DIRECTORY)
  string(REPLACE "/" "_" key "${folder}")
  if(NOT DEFINED forbidden_${key})
    string(APPEND violations "  ${name}: its folder ${folder}/ has no rules here\n")
    continue()
  endif()
  file(STRINGS ${file} includes REGEX "^#include \"")
  foreach(line ${includes})
    foreach(pattern ${forbidden_${key}})
      if(line MATCHES "^#include \"${pattern}")
        string(APPEND violations "  ${name}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that point upwards:\n${violations}")
endif()
