# The tool is built in layers, each a library that links only the layers
# below it: platform <- archive <- extract <- cli. A layer's headers are
# reachable only through an include root of its own, a directory in the build
# tree that holds a single link to the layer's folder, so a target finds the
# headers of the layers it links and no others: an include that crosses the
# layering the wrong way fails to compile, naming the header it could not
# find.
#
#   dsplift_add_layer(NAME SOURCES file... [LINKS target...])
# makes the static library dsplift_NAME from NAME/'s sources.

function(dsplift_add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "" "SOURCES;LINKS")
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${name} ${root}/${name} RESULT linked SYMBOLIC)
  if(NOT linked EQUAL 0)
    # Where the build tree cannot hold a symbolic link (Windows without the
    # right to make one), every layer finds every header; every Linux build,
    # CI's among them, holds the layers apart.
    message(STATUS "layer ${name}: no symbolic link (${linked}); its includes are not held to the layering here")
    set(root ${PROJECT_SOURCE_DIR})
  endif()
  add_library(dsplift_${name} STATIC ${LAYER_SOURCES})
  target_include_directories(dsplift_${name} PUBLIC ${root})
  target_link_libraries(dsplift_${name} PUBLIC ${LAYER_LINKS})

endfunction()
