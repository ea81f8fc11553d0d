# client_layer_library(NAME FOLDER folder [MAY_INCLUDE lower folders...]
#                      SOURCES files... LINKS targets...)
#
# A static library of one client folder, from an explicit list of its files
# (headers included, so that they are checked too). Its build first runs
# CheckLayerIncludes.cmake over those files, which fails on any
# `#include "folder/..."` naming a client folder other than its own and
# MAY_INCLUDE: an upward include does not build.
set(CLIENT_LAYER_FOLDERS base link ui screens app)
set(CLIENT_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake)

function(client_layer_library name)
  cmake_parse_arguments(arg "" "FOLDER" "MAY_INCLUDE;SOURCES;LINKS" ${ARGN})
  list(TRANSFORM arg_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/${arg_FOLDER}/)
  add_library(${name} STATIC ${arg_SOURCES})
  target_link_libraries(${name} PUBLIC ${arg_LINKS})

  set(stamp ${CMAKE_BINARY_DIR}/layer-checks/${arg_FOLDER}.checked)
  string(REPLACE ";" "," allowed "${arg_FOLDER};${arg_MAY_INCLUDE}")
  string(REPLACE ";" "," folders "${CLIENT_LAYER_FOLDERS}")
  string(REPLACE ";" "," files "${arg_SOURCES}")
  string(REPLACE ";" ", " below "${arg_MAY_INCLUDE}")
  if(NOT below)
    set(below "nothing")
  endif()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DALLOWED=${allowed} -DFOLDERS=${folders} -DFILES=${files}
            -DSTAMP=${stamp} -P ${CLIENT_LAYER_CHECK_SCRIPT}
    DEPENDS ${arg_SOURCES} ${CLIENT_LAYER_CHECK_SCRIPT}
    COMMENT "Checking that ${arg_FOLDER}/ includes no client folder but itself and ${below}"
    VERBATIM)
  add_custom_target(check_${arg_FOLDER}_includes DEPENDS ${stamp})
  add_dependencies(${name} check_${arg_FOLDER}_includes)
endfunction()
