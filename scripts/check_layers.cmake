# Checks that the layer libraries below one folder include one another only the way they link.
#   cmake -DROOT=<source dir> [-DBASE=platform] "-DLAYERS=dispatch:|foundation:dispatch|..."
#         [-DOUTSIDE=common,platform] -P check_layers.cmake
# BASE is the folder whose subfolders are the layers (platform by default). LAYERS lists each
# layer with the layers it builds on; a layer may include its own headers and those of every
# layer it builds on, directly or through another. Of the other top-level folders, a layer may
# include only those OUTSIDE names (none for the platform: it never includes the product's own
# folders). Prints every offending line and fails if any.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DLAYERS=<folder:deps|...> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

if(NOT BASE)
  set(BASE platform)
endif()
string(REPLACE "," ";" outside "${OUTSIDE}")
string(REPLACE "|" ";" layers "${LAYERS}")
set(folders "")
foreach(entry IN LISTS layers)
  if(entry STREQUAL "")
    continue()
  endif()
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(LENGTH parts n)
  set(deps "")
  if(n GREATER 1)
    list(GET parts 1 deps)
    string(REPLACE "," ";" deps "${deps}")
  endif()
  list(APPEND folders ${folder})
  set(direct_${folder} ${deps})
endforeach()

# Folders each one may reach: itself plus everything below it.
foreach(folder IN LISTS folders)
  set(reach ${folder})
  set(todo ${direct_${folder}})
  while(todo)
    list(POP_FRONT todo dep)
    if(NOT dep IN_LIST reach)
      list(APPEND reach ${dep})
      list(APPEND todo ${direct_${dep}})
    endif()
  endwhile()
  set(reach_${folder} ${reach})
endforeach()

set(problems "")

file(GLOB present LIST_DIRECTORIES true RELATIVE ${ROOT}/${BASE} ${ROOT}/${BASE}/*)
foreach(dir IN LISTS present)
  if(IS_DIRECTORY ${ROOT}/${BASE}/${dir} AND NOT dir IN_LIST folders)
    list(APPEND problems "${BASE}/${dir} has no library: declare it as a layer of ${BASE}")
  endif()
endforeach()

file(GLOB top LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
set(product_folders "")
foreach(dir IN LISTS top)
  if(IS_DIRECTORY ${ROOT}/${dir} AND NOT dir STREQUAL BASE AND NOT dir IN_LIST outside AND NOT dir MATCHES "^\\.")
    list(APPEND product_folders ${dir})
  endif()
endforeach()

foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files RELATIVE ${ROOT}
       ${ROOT}/${BASE}/${folder}/*.h ${ROOT}/${BASE}/${folder}/*.hpp
       ${ROOT}/${BASE}/${folder}/*.cpp ${ROOT}/${BASE}/${folder}/*.c)
  foreach(file IN LISTS files)
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${line}")
      if(target MATCHES "^${BASE}/([^/]+)/")
        set(other ${CMAKE_MATCH_1})
        if(NOT other IN_LIST reach_${folder})
          list(APPEND problems "${file} includes ${target}: ${BASE}/${folder} does not build on ${BASE}/${other}")
        endif()
      elseif(target MATCHES "^([^/]+)/")
        if(CMAKE_MATCH_1 IN_LIST product_folders)
          list(APPEND problems "${file} includes ${target}: ${BASE} code never includes ${CMAKE_MATCH_1}/")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  foreach(p IN LISTS problems)
    message("layering: ${p}")
  endforeach()
  message(FATAL_ERROR "${BASE} includes do not follow the library dependencies")
endif()
message("${BASE} includes follow the library dependencies")
