# The tool is built in layers, each a library that links only the layers
# below it: platform <- archive <- extract <- cli. A layer's headers are
# reachable only through an include root of its own, a directory in the build
# tree that holds a single link to the layer's folder, so a target finds the
# headers of the layers it links and no others: an include that crosses the
# layering the wrong way fails to compile.
#
# That failure says only that a header was not found, so before a layer is
# compiled the build also reads the includes of every file in its folder
# (cmake/layer_check.cmake) and names the one that crosses the layering, the
# layer it reached for and the layers it may use. Where the include roots
# cannot be made, that check is what holds the layers apart.
#
#   dsplift_add_layer(NAME SOURCES file... [LINKS target...])
# makes the static library dsplift_NAME from NAME/'s sources.

# The layers a layer may use: those it links and, through them, those they
# may use. A link that is no layer (a system library) adds none.
function(dsplift_layer_uses out_var)
  set(uses "")
  foreach(link IN LISTS ARGN)
    get_property(is_layer GLOBAL PROPERTY DSPLIFT_LAYER_USES_${link} SET)
    if(is_layer)
      get_property(below GLOBAL PROPERTY DSPLIFT_LAYER_USES_${link})
      string(REGEX REPLACE "^dsplift_" "" link_name ${link})
      list(APPEND uses ${link_name} ${below})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES uses)
  set(${out_var} "${uses}" PARENT_SCOPE)
endfunction()

# The layer check of NAME/, a target that the layer's library waits for. It
# runs again when a file of the folder changes; a file added or removed makes
# the build configure again (CONFIGURE_DEPENDS), which finds it.
function(dsplift_add_layer_check name uses)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${name}/*.cpp ${PROJECT_SOURCE_DIR}/${name}/*.hpp)
  # A list would reach the script as several arguments.
  list(JOIN uses "," uses_text)
  set(stamp ${PROJECT_BINARY_DIR}/layers/${name}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} "-DUSES=${uses_text}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/layer_check.cmake
    # The script writes the stamp only when the includes are clean, and has
    # said what is wrong when they are not. A file compared with itself fails
    # without a word of its own when it is missing, so the build stops on the
    # script's lines alone.
    COMMAND ${CMAKE_COMMAND} -E compare_files ${stamp} ${stamp}
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/layer_check.cmake
    COMMENT "Checking the includes of the ${name} layer"
    VERBATIM)
  add_custom_target(dsplift_${name}_layer_check DEPENDS ${stamp})
endfunction()

function(dsplift_add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "SOURCES;LINKS")
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${name} ${root}/${name} RESULT linked SYMBOLIC)
  if(NOT linked EQUAL 0)
    # Where the build tree cannot hold a symbolic link (Windows without the
    # right to make one), every layer finds every header, and only the layer
    # check holds them apart; every Linux build holds them both ways.
    message(STATUS "layer ${name}: no symbolic link (${linked}); its includes are held by the layer check alone")
    set(root ${PROJECT_SOURCE_DIR})
  endif()
  add_library(dsplift_${name} STATIC ${LAYER_SOURCES})
  target_include_directories(dsplift_${name} PUBLIC ${root})
  target_link_libraries(dsplift_${name} PUBLIC ${LAYER_LINKS})

  dsplift_layer_uses(uses ${LAYER_LINKS})
  set_property(GLOBAL PROPERTY DSPLIFT_LAYER_USES_dsplift_${name} "${uses}")
  dsplift_add_layer_check(${name} "${uses}")
  add_dependencies(dsplift_${name} dsplift_${name}_layer_check)
endfunction()
