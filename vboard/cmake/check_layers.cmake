# Fails when a file of the virtual board includes a header of a layer above its own, or includes
# one of the board's own headers by a path not rooted at vboard/ ("../core/bus.h", or "bus.h"
# from beside it).
# The layers, from the bottom: core, devices, machine, app/record (the recorders), app/scenario
# (the scenario engine), app (its clients: options, window, GDB stub), bench (programs over app).
# An include belongs to the deepest layer folder its path starts with ("app/scenario/x.h" is
# app/scenario, "app/window.h" is app).
# The core knows no chip: a file of core/ (its subfolders too) that names one of the chip's
# interrupt sources (SRC_...), clock gates (CLK_...) or ports (Port::...), which are the devices'
# (devices/soc.h), fails too.
# Run as: cmake -DROOT=<vboard dir> -DSTAMP=<file> -P check_layers.cmake
cmake_minimum_required(VERSION 3.20)
set(layers core devices machine app/record app/scenario app bench)
list(LENGTH layers layer_count)
math(EXPR last_layer "${layer_count} - 1")
set(errors "")

# The board's own headers, by file name: a quoted include of one of these names without its
# folder is unrooted.
set(own_names "")
foreach(layer ${layers})
  file(GLOB headers RELATIVE ${ROOT}/${layer} ${ROOT}/${layer}/*.h)
  foreach(h ${headers})
    list(APPEND own_names ${h})
    set(folder_of_${h} ${layer})
  endforeach()
endforeach()

# The index of the layer an include path belongs to, or -1 (not one of the board's).
function(layer_of path out)
  set(best -1)
  set(best_len 0)
  foreach(j RANGE 0 ${last_layer})
    list(GET layers ${j} l)
    string(LENGTH "${l}" n)
    string(FIND "${path}" "${l}/" at)
    if(at EQUAL 0 AND n GREATER best_len)
      set(best ${j})
      set(best_len ${n})
    endif()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

foreach(i RANGE 0 ${last_layer})
  list(GET layers ${i} layer)
  file(GLOB files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
      if(inc MATCHES "\\.\\./")
        list(APPEND errors "${f}: #include \"${inc}\": includes are rooted at vboard/ (\"core/...\")")
      elseif(NOT inc MATCHES "/" AND inc IN_LIST own_names)
        list(APPEND errors "${f}: #include \"${inc}\": includes are rooted at vboard/ (\"${folder_of_${inc}}/${inc}\")")
      endif()
      layer_of("${inc}" j)
      if(j GREATER i)
        list(GET layers ${j} up)
        list(APPEND errors "${f}: #include \"${inc}\": the ${layer} layer may not include the ${up} layer")
      endif()
    endforeach()
  endforeach()
endforeach()
file(GLOB_RECURSE core_files ${ROOT}/core/*.h ${ROOT}/core/*.cpp)
foreach(f ${core_files})
  file(STRINGS ${f} lines REGEX "(^|[^A-Za-z0-9_])(SRC_[A-Z0-9]|CLK_[A-Z0-9]|Port::[A-Z])")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    list(APPEND errors "${f}: \"${line}\": the core names none of the chip's interrupt sources, clock gates or ports (devices/soc.h)")
  endforeach()
endforeach()
if(errors)
  list(JOIN errors "\n" text)
  message(FATAL_ERROR "layer check failed (see docs/ARCHITECTURE.md):\n${text}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
