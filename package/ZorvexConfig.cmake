# The Zorvex package: zorvex-pack and the launcher kit of the installation
# this file belongs to, and zorvex_add_package, which packages a program
# library, or a program with the files beside it, as one Windows executable
# at build time.
#
#   find_package(Zorvex 1.0 REQUIRED)
#   zorvex_add_package(MyApp LIBRARY app FILES assets/ PRODUCT "My App"
#                      VERSION 2.3.1 ICON icon.png)
#   zorvex_add_package(MyTool RUN tool FILES assets/ PRODUCT "My Tool"
#                      OPTIONS --console)
#
# zorvex_add_package(NAME LIBRARY target|file | RUN target|name
#                    PRODUCT text [FILES folder] [VERSION version] [ICON file]
#                    [ASSEMBLY name] [OUTPUT file] [LEVEL n] [SIGN_CONTENTS]
#                    [PROGRESS]
#                    [OPTIONS zorvex-pack options...])
# makes the target NAME (built by default), whose output, NAME.exe in the
# current binary directory unless OUTPUT says otherwise, is packaged again
# whenever the program library or program, its DLLs, a file under FOLDER, the
# icon, an argument, zorvex-pack or the kit changes; a file added to or
# removed from FOLDER is seen at the next build.
# RUN packages as `zorvex-pack exe --run` does: with an executable target, its
# file and the DLLs CMake knows it needs ($<TARGET_RUNTIME_DLLS>) go to the top
# of a copy of FOLDER; with a name, the program is that file of FOLDER. A
# console program needs OPTIONS --console. VERSION goes to zorvex-pack's --app-version; OPTIONS go to it as
# they are (for instance --sign-pkcs12 FILE --sign-password-env VARIABLE).
# SIGN_CONTENTS signs every program and DLL of the package too, with the
# certificate that OPTIONS' --sign options name (zorvex-pack's --sign-contents).
# PROGRESS passes --progress: a slow first start shows a window with the
# unpacking's progress (window launchers only: not with OPTIONS --console).
# Relative paths are taken from the current source directory. The output
# file is the target's property ZORVEX_PACKAGE_FILE.
get_filename_component(_zorvex_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
# On a Windows host the installation is the folder scripts/install --windows
# makes, with zorvex-pack.exe.
if(CMAKE_HOST_WIN32)
  set(ZORVEX_PACK_EXECUTABLE "${_zorvex_prefix}/bin/zorvex-pack.exe")
else()
  set(ZORVEX_PACK_EXECUTABLE "${_zorvex_prefix}/bin/zorvex-pack")
endif()
set(ZORVEX_KIT_DIR "${_zorvex_prefix}/lib/zorvex")
foreach(_zorvex_part "${ZORVEX_PACK_EXECUTABLE}" "${ZORVEX_KIT_DIR}/launcher-window.exe")
  if(NOT EXISTS "${_zorvex_part}")
    set(Zorvex_FOUND FALSE)
    set(Zorvex_NOT_FOUND_MESSAGE "${_zorvex_part} is missing: install both the packer and the launcher kit")
    return()
  endif()
endforeach()

# Writes TEXT to FILE only when it differs from what FILE holds, so that its
# time changes only with its content.
function(_zorvex_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()

if(NOT TARGET Zorvex::pack)
  add_executable(Zorvex::pack IMPORTED)
  set_target_properties(Zorvex::pack PROPERTIES IMPORTED_LOCATION "${ZORVEX_PACK_EXECUTABLE}")
endif()

function(zorvex_add_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SIGN_CONTENTS;PROGRESS" "LIBRARY;RUN;FILES;PRODUCT;VERSION;ICON;ASSEMBLY;OUTPUT;LEVEL"
    "OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zorvex_add_package(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED arg_PRODUCT OR arg_PRODUCT STREQUAL "")
    message(FATAL_ERROR "zorvex_add_package(${name}): PRODUCT is required")
  endif()
  if(arg_LIBRARY AND arg_RUN OR NOT arg_LIBRARY AND NOT arg_RUN)
    message(FATAL_ERROR "zorvex_add_package(${name}): give either LIBRARY or RUN")
  endif()
  if(arg_SIGN_CONTENTS AND NOT arg_OPTIONS MATCHES "(^|;)--sign-(cert|pkcs12)(;|=|$)")
    message(FATAL_ERROR "zorvex_add_package(${name}): SIGN_CONTENTS signs with the certificate of OPTIONS "
      "--sign-cert FILE --sign-key FILE or --sign-pkcs12 FILE, which are missing")
  endif()
  if(arg_RUN AND NOT TARGET "${arg_RUN}" AND NOT arg_FILES)
    message(FATAL_ERROR "zorvex_add_package(${name}): RUN ${arg_RUN} names a file of FILES, which is missing")
  endif()

  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  if(arg_OUTPUT)
    get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(depends "${ZORVEX_PACK_EXECUTABLE}" "${ZORVEX_KIT_DIR}/launcher-window.exe" "${ZORVEX_KIT_DIR}/launcher-console.exe")
  set(folder "")
  set(files "")
  if(arg_FILES)
    get_filename_component(folder "${arg_FILES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${folder}")
      message(FATAL_ERROR "zorvex_add_package(${name}): FILES ${arg_FILES} is not a folder")
    endif()
    # Globbed again at every build, so that added or removed files repackage.
    file(GLOB_RECURSE files CONFIGURE_DEPENDS FOLLOW_SYMLINKS LIST_DIRECTORIES false "${folder}/*")
    list(APPEND depends ${files})
  endif()

  set(prepare "")
  if(arg_LIBRARY AND TARGET "${arg_LIBRARY}")
    set(command Zorvex::pack exe $<TARGET_FILE:${arg_LIBRARY}>)
    list(APPEND depends ${arg_LIBRARY})  # the target, and so its file
  elseif(arg_LIBRARY)
    get_filename_component(library "${arg_LIBRARY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(command Zorvex::pack exe "${library}")
    list(APPEND depends "${library}")
  elseif(TARGET "${arg_RUN}")
    # The program's folder is made anew at each packaging: FOLDER's files, then
    # the program and its DLLs at the top.
    set(stage "${CMAKE_CURRENT_BINARY_DIR}/${name}_folder")
    set(prepare COMMAND ${CMAKE_COMMAND} -E rm -rf "${stage}" COMMAND ${CMAKE_COMMAND} -E make_directory "${stage}")
    if(folder)
      list(APPEND prepare COMMAND ${CMAKE_COMMAND} -E copy_directory "${folder}" "${stage}")
    endif()
    list(APPEND prepare COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${arg_RUN}>
      $<TARGET_RUNTIME_DLLS:${arg_RUN}> "${stage}")
    set(command Zorvex::pack exe --run $<TARGET_FILE_NAME:${arg_RUN}>)
    # The DLLs' own files: a DLL rebuilt with the same exports relinks no program.
    list(APPEND depends ${arg_RUN} $<TARGET_RUNTIME_DLLS:${arg_RUN}> "${ZORVEX_KIT_DIR}/zorvex-run.dll")
    set(folder "${stage}")
  else()
    set(command Zorvex::pack exe --run "${arg_RUN}")
    list(APPEND depends "${ZORVEX_KIT_DIR}/zorvex-run.dll")
  endif()
  if(folder)
    list(APPEND command "${folder}")
  endif()
  list(APPEND command -o "${output}" --product "${arg_PRODUCT}" --kit "${ZORVEX_KIT_DIR}" -q)
  if(arg_VERSION)
    list(APPEND command --app-version "${arg_VERSION}")
  endif()
  if(arg_ICON)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND command --icon "${icon}")
    list(APPEND depends "${icon}")
  endif()
  if(arg_ASSEMBLY)
    list(APPEND command --assembly "${arg_ASSEMBLY}")
  endif()
  if(arg_LEVEL)
    list(APPEND command --level "${arg_LEVEL}")
  endif()
  if(arg_SIGN_CONTENTS)
    list(APPEND command --sign-contents)
  endif()
  if(arg_PROGRESS)
    list(APPEND command --progress)
  endif()
  list(APPEND command ${arg_OPTIONS})

  # The packaging's inputs beyond the files' contents: its command (every
  # option) and the list of FOLDER's files. A file removed from FOLDER leaves
  # nothing newer than the package, and a build tool may not compare commands:
  # this file, rewritten only when they change, is newer then.
  set(inputs "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.zorvex-inputs")
  string(JOIN "\n" inputs_text ${command} "--- files" ${files})
  _zorvex_write_if_changed("${inputs}" "${inputs_text}\n")
  list(APPEND depends "${inputs}")

  add_custom_command(OUTPUT "${output}" ${prepare} COMMAND ${command} DEPENDS ${depends}
    COMMENT "Packaging ${name} as ${output}" VERBATIM COMMAND_EXPAND_LISTS)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES ZORVEX_PACKAGE_FILE "${output}")
endfunction()
