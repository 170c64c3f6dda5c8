cmake_minimum_required(VERSION 3.25)
# Which folder of the host may include which: each layer sees only the layers below it, and only
# the window layer and the application's entry see the toolkit.
#
#   cmake -DROOT=<host folder> -P check_layers.cmake
#
# Fails, listing every offending line, when a file includes a folder its layer may not see.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<host folder> -P check_layers.cmake")
endif()

# layer | project folders it may include
set(rules
  "base|base"
  "platform|base platform"
  "framework/core|base platform framework/core"
  "framework/gtk|base platform framework/core framework/gtk"
  "src/stores|base platform framework/core src/stores"
  "src/tools|base platform framework/core src/stores src/tools"
  "src/loaders|base platform framework/core src/stores src/tools src/loaders"
  "src/video_server|base platform framework/core src/video_server"
  "src/downloads|base platform framework/core src/stores src/tools src/loaders src/video_server src/downloads"
  "src/commands|base platform framework/core src/stores src/tools src/loaders src/video_server src/downloads src/commands"
  "src|base platform framework/core src src/stores src/tools src/loaders src/video_server src/downloads src/commands")
# Layers that must stay free of the window toolkit.
set(toolkit_free base platform framework/core src src/stores src/tools src/loaders src/video_server
  src/downloads src/commands)
# A layer whose subfolders are layers of their own holds only the files directly inside it.
set(layer_names "")
foreach(rule IN LISTS rules)
  string(REGEX REPLACE "\\|.*" "" name "${rule}")
  list(APPEND layer_names "${name}")
endforeach()

set(failures "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(GET parts 1 allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  set(glob GLOB_RECURSE)
  foreach(other IN LISTS layer_names)
    if(other MATCHES "^${layer}/")
      set(glob GLOB)
    endif()
  endforeach()
  file(${glob} files "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.hpp" "${ROOT}/${layer}/*.cpp"
    "${ROOT}/${layer}/*.cc")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "[<\"]([^>\"]+)[>\"]")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      set(folder "")
      if(target MATCHES "^((framework|src)/[A-Za-z0-9_]+)/")
        set(folder "${CMAKE_MATCH_1}")
      elseif(target MATCHES "^(base|platform|src|app|tests|tools|framework)/")
        set(folder "${CMAKE_MATCH_1}")
      endif()
      file(RELATIVE_PATH where "${ROOT}" "${file}")
      if(folder AND NOT folder IN_LIST allowed)
        string(APPEND failures "  ${where}: ${line}  (${layer} may include: ${allowed})\n")
      elseif(layer IN_LIST toolkit_free AND target MATCHES "^(gtk|gdk|webkit|webkit2|libsoup|JavaScriptCore)/")
        string(APPEND failures "  ${where}: ${line}  (${layer} stays free of the window toolkit)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes across layers:\n${failures}")
endif()
message(STATUS "Include rules hold under ${ROOT}")
