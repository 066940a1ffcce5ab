# The folder a Windows user unzips and uses, and its zip file:
#   cmake -DWIN_BUILD=build/win -DFOLDER=DIR -P package/windows_folder.cmake
# gives DIR/bin/zorvex-pack.exe, the launcher kit in DIR/lib/zorvex (where
# zorvex-pack.exe finds it) and the CMake package in DIR/lib/cmake/Zorvex,
# and DIR.zip beside DIR, holding the folder under its own name.
foreach(variable WIN_BUILD FOLDER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "usage: cmake -DWIN_BUILD=build/win -DFOLDER=DIR -P windows_folder.cmake")
  endif()
endforeach()
get_filename_component(folder "${FOLDER}" ABSOLUTE)
file(REMOVE_RECURSE "${folder}")
foreach(component "" windows_folder)
  set(only)
  if(component)
    set(only --component ${component})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${WIN_BUILD}" --prefix "${folder}" ${only}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "installing ${WIN_BUILD} into ${folder} failed")
  endif()
endforeach()
if(NOT EXISTS "${folder}/bin/zorvex-pack.exe")
  message(FATAL_ERROR "${WIN_BUILD} holds no zorvex-pack.exe: build its target zorvex-pack first")
endif()
get_filename_component(parent "${folder}" DIRECTORY)
get_filename_component(name "${folder}" NAME)
file(REMOVE "${folder}.zip")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${folder}.zip" --format=zip "${name}"
  WORKING_DIRECTORY "${parent}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zipping ${folder} failed")
endif()
message(STATUS "The folder for Windows: ${folder}, zipped as ${folder}.zip")
