# The layer check of one layer (see cmake/layers.cmake), run by the build:
#   cmake -DLAYER=NAME -DUSES=NAME,NAME... -DSOURCE_DIR=DIR -DSTAMP=FILE -P cmake/layer_check.cmake
#
# Every file in the layer's folder may include headers of its own layer and
# of the layers in USES. One that names another folder of the project, as
# "extract/output_name.hpp", gets a line of its own, saying which file and
# line, what it includes and what the layer may use. FILE is written only
# when there is no such line.

cmake_minimum_required(VERSION 3.25)

foreach(variable LAYER SOURCE_DIR STAMP)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "layer check: ${variable} is not set")
  endif()
endforeach()
string(REPLACE "," ";" uses "${USES}")

if(uses STREQUAL "")
  set(allowed "no other layer")
else()
  list(JOIN uses ", " allowed)
  string(REGEX REPLACE ", ([^,]*)$" " and \\1" allowed "${allowed}")
  set(allowed "only ${allowed}")
endif()

file(REMOVE ${STAMP})
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${LAYER}/*.cpp ${SOURCE_DIR}/${LAYER}/*.hpp)
list(SORT files)
set(crossings 0)
foreach(file IN LISTS files)
  file(READ ${SOURCE_DIR}/${file} text)
  # Walked as a list of lines: a semicolon of the text would split a line,
  # and a bracket would join lines, so they stand in as other characters.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(([^\"/]+)/[^\"]*)\"")
      continue()
    endif()
    set(header ${CMAKE_MATCH_1})
    set(folder ${CMAKE_MATCH_2})
    # Only the project's own folders are layers; a library's header (as
    # "gtest/gtest.h") is not this check's to judge.
    if(folder STREQUAL LAYER OR folder IN_LIST uses OR NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
      continue()
    endif()
    message(NOTICE "layer check: ${file}:${number} includes \"${header}\", but ${LAYER} may use ${allowed}")
    math(EXPR crossings "${crossings} + 1")
  endforeach()
endforeach()

if(crossings EQUAL 0)
  file(WRITE ${STAMP} "")
endif()
