# Fails when the tree breaks its layers: a file under core/ that includes a
# header of a Qt module other than Qt Core (Qt Gui, Qt Widgets, ...), or a
# file outside core/platform that asks for Q_OS_WIN.
#   cmake -DROOT=<source folder> -DQTCORE=<Qt Core's header folder> -P CheckLayers.cmake
if(NOT ROOT OR NOT IS_DIRECTORY "${QTCORE}")
  message(FATAL_ERROR "usage: cmake -DROOT=<source> -DQTCORE=<QtCore headers> -P CheckLayers.cmake")
endif()

set(faults "")
file(GLOB_RECURSE core_files "${ROOT}/core/*.h" "${ROOT}/core/*.cpp")
foreach(file IN LISTS core_files)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*$" "\\1" header "${line}")
    if(header MATCHES "^Qt([A-Za-z0-9]+)/")
      if(NOT CMAKE_MATCH_1 STREQUAL "Core")
        list(APPEND faults "${file}: <${header}> is not Qt Core")
      endif()
    elseif(NOT EXISTS "${QTCORE}/${header}")
      list(APPEND faults "${file}: <${header}> is not Qt Core")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE all_files "${ROOT}/core/*.h" "${ROOT}/core/*.cpp" "${ROOT}/gui/*.h"
     "${ROOT}/gui/*.cpp" "${ROOT}/apps/*.h" "${ROOT}/apps/*.cpp")
foreach(file IN LISTS all_files)
  if(file MATCHES "^${ROOT}/core/platform/")
    continue()
  endif()
  file(STRINGS "${file}" tests REGEX "Q_OS_WIN")
  if(tests)
    list(APPEND faults "${file}: Q_OS_WIN belongs in core/platform")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The layers are broken:\n  ${text}")
endif()
