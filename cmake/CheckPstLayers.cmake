# Fails when a layer of the PST library includes a layer above it.
# Layers from the bottom: io, ndb, ltp, messaging. The checker (check/) is a
# second, independent reading of the format: it may use io/ and the layout
# facts of ndb/format.h and ltp/format.h, the column layout of
# ltp/tc_column.h and the constants of messaging/tags.h, nothing else. The messaging layer may use
# the checker's check of a node held in memory (check/held_node_check.h), so
# that a node a writer keeps as it is meets the checker's own rules.
# Usage: cmake -DPST_DIR=<source>/pst -P CheckPstLayers.cmake (also included
# at configure time with PST_DIR set).
cmake_minimum_required(VERSION 3.25)
set(_allowed_io "io")
set(_allowed_ndb "io;ndb")
set(_allowed_ltp "io;ndb;ltp")
set(_allowed_messaging "io;ndb;ltp;messaging")
set(_allowed_check "io;check")

set(_violations "")
foreach(_layer io ndb ltp messaging check)
  file(GLOB _files "${PST_DIR}/${_layer}/*.h" "${PST_DIR}/${_layer}/*.cpp")
  foreach(_file ${_files})
    file(STRINGS "${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"pst/")
    foreach(_line ${_includes})
      string(REGEX REPLACE ".*\"pst/([^\"]*)\".*" "\\1" _target "${_line}")
      string(REGEX REPLACE "/.*" "" _target_layer "${_target}")
      if(_layer STREQUAL "check" AND (_target STREQUAL "ndb/format.h" OR _target STREQUAL "ltp/format.h" OR
                                       _target STREQUAL "ltp/tc_column.h" OR
                                       _target STREQUAL "messaging/tags.h"))
        continue()
      endif()
      if(_layer STREQUAL "messaging" AND _target STREQUAL "check/held_node_check.h")
        continue()
      endif()
      if(NOT _target_layer IN_LIST _allowed_${_layer})
        file(RELATIVE_PATH _rel "${PST_DIR}" "${_file}")
        list(APPEND _violations "pst/${_rel} includes pst/${_target}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_violations)
  list(JOIN _violations "\n  " _text)
  message(FATAL_ERROR "PST layers include upward:\n  ${_text}")
endif()
