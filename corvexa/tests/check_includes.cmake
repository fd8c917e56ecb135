# Holds the folders of a source tree to a layer order. Every file in
# SRC/<folder>/ may include, with "<folder>/<file>" paths, its own folder and
# folders of lower layers only: never a folder above it, never one beside it
# in the same layer. Every include edge then runs strictly downward, so the
# folders cannot form a cycle.
#
#   cmake -DSRC=<tree> -DLAYERS="util|link|serial,bluetooth|manager" -P check_includes.cmake
#
# LAYERS lists the layers bottom first, "|" between layers and "," between the
# folders of one layer. A folder missing from LAYERS fails too, so a new
# folder has to take its place in the order. Angle-bracket includes and
# quoted ones without a folder (test helpers, system headers) are not
# layer includes and are skipped.
cmake_minimum_required(VERSION 3.25)

if(NOT SRC OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DSRC=<tree> -DLAYERS=<a|b,c|d> -P check_includes.cmake")
endif()

string(REPLACE "|" ";" layer_list "${LAYERS}")
set(rank 0)
set(known_folders "")
foreach(layer IN LISTS layer_list)
  string(REPLACE "," ";" folders "${layer}")
  foreach(folder IN LISTS folders)
    set(rank_of_${folder} ${rank})
    list(APPEND known_folders ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB folders RELATIVE ${SRC} ${SRC}/*)
set(problems "")
set(edges 0)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SRC}/${folder})
    continue()
  endif()
  if(NOT folder IN_LIST known_folders)
    list(APPEND problems "${folder}/ has no layer: add it to the layer order")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/${folder}/*.h ${SRC}/${folder}/*.cpp)
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS ${SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
      if(NOT target MATCHES "/")
        continue()
      endif()
      string(REGEX REPLACE "/.*$" "" to "${target}")
      if(NOT EXISTS ${SRC}/${target})
        list(APPEND problems "${file} includes \"${target}\", which is not in the tree")
        continue()
      endif()
      if(to STREQUAL folder)
        continue()
      endif()
      math(EXPR edges "${edges} + 1")
      if(NOT DEFINED rank_of_${to})
        list(APPEND problems "${file} includes \"${target}\": ${to} has no layer")
      elseif(rank_of_${to} GREATER rank_of_${folder})
        list(APPEND problems "${file} includes \"${target}\": ${to} is above ${folder}")
      elseif(rank_of_${to} EQUAL rank_of_${folder})
        list(APPEND problems "${file} includes \"${target}\": ${to} is beside ${folder}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes against the layer order (${LAYERS}):\n  ${text}")
endif()
message(STATUS "${edges} includes between folders, all downward (${LAYERS})")
