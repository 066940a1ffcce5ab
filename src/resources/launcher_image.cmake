# zorvex_add_launcher(NAME PRODUCT text ASSEMBLY name [CONSOLE] [ICON file.ico|file.png]
#                     [ATTACHED_DATA file] [OUTPUT_DIRECTORY dir] [EXTRACT_ONCE spec]
#                     [PARENT_STARTS_PROGRAM])
# Links one launcher executable with its resources and build constants, at
# version 1.0.0.0 with the derived description (zorvex-pack's defaults), for
# the GUI subsystem or, with CONSOLE, for the console subsystem; with
# EXTRACT_ONCE it unpacks once into the folder the spec names. With
# PARENT_STARTS_PROGRAM, for attached data that starts with the ready runner
# and its name entry (as `zorvex-pack exe --run` packs a folder), the parent
# starts the named program itself in place of a child copy.
# The settings below also go into the launcher kit (launcher_kit.cmake), from
# which zorvex-pack links packaged launchers the same way.
set(zorvex_resources_dir ${CMAKE_CURRENT_LIST_DIR})
set(zorvex_launcher_compile_options -fno-exceptions -fno-rtti -Os)

# Image settings: subsystem version 5.2 (the subsystem itself, GUI or
# console, comes with the entry object of each launcher), relocatable with high-entropy ASLR, DEP,
# large-address-aware (ld sets it for every PE32+), 2 MiB / 4 KiB stack, 1 MiB / 4 KiB heap, statically
# linked so that only Windows' own DLLs are imported. A 4 KiB file alignment
# lets Wine map a large resource instead of reading it at every start
# (Wine 8.0).
set(zorvex_launcher_link_options
  -municode -static -static-libgcc -static-libstdc++ -s
  LINKER:--major-subsystem-version,5 LINKER:--minor-subsystem-version,2
  LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat
  "SHELL:-Xlinker --stack -Xlinker 2097152,4096"
  "SHELL:-Xlinker --heap -Xlinker 1048576,4096"
  LINKER:--file-alignment,4096 LINKER:--section-alignment,4096)

function(zorvex_add_launcher name)
  cmake_parse_arguments(arg "CONSOLE;PARENT_STARTS_PROGRAM" "PRODUCT;ASSEMBLY;ICON;ATTACHED_DATA;OUTPUT_DIRECTORY;EXTRACT_ONCE" ""
    ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_image)
  set(PRODUCT ${arg_PRODUCT})
  set(ASSEMBLY ${arg_ASSEMBLY})
  set(VERSION 1.0.0.0)
  set(VERSION_NUMBERS 1,0,0,0)
  set(VERSION_TEXT 1.0.0-1.0.0.0)
  set(INTERNAL_NAME ${PRODUCT}_1.0.0)
  set(DESCRIPTION ${INTERNAL_NAME}.exe)
  set(OPTIONAL_STRINGS "")
  set(MANIFEST ${dir}/manifest.xml)
  configure_file(${zorvex_resources_dir}/manifest.xml.in ${MANIFEST} @ONLY NEWLINE_STYLE UNIX)
  file(READ ${MANIFEST} manifest_text)
  string(STRIP "${manifest_text}" manifest_text)
  file(WRITE ${MANIFEST} "${manifest_text}")
  # The spec as a C string: each backslash doubled.
  set(TARGET_SPEC "{TEMP}\\\\onefile_{PID}_{TIME}")
  set(EXTRACT_ONCE false)
  if(arg_EXTRACT_ONCE)
    string(REPLACE "\\" "\\\\" TARGET_SPEC "${arg_EXTRACT_ONCE}")
    set(EXTRACT_ONCE true)
  endif()
  set(PARENT_STARTS_PROGRAM false)
  if(arg_PARENT_STARTS_PROGRAM)
    set(PARENT_STARTS_PROGRAM true)
  endif()
  configure_file(${zorvex_resources_dir}/build_constants.cpp.in ${dir}/build_constants.cpp @ONLY)

  set(ICON_LINE "")
  if(arg_ICON)
    set(icon ${arg_ICON})
    if(arg_ICON MATCHES "\\.png$")
      if(NOT ZORVEX_PACK)
        message(FATAL_ERROR "ZORVEX_PACK must name the host zorvex-pack to convert ${arg_ICON}")
      endif()
      set(icon ${dir}/icon.ico)
      add_custom_command(OUTPUT ${icon}
        COMMAND ${ZORVEX_PACK} icon ${arg_ICON} -o ${icon}
        DEPENDS ${arg_ICON} VERBATIM)
    endif()
    set(ICON_LINE "1 ICON \"${icon}\"")
  endif()
  set(ATTACHED_DATA_LINE "")
  if(arg_ATTACHED_DATA)
    set(ATTACHED_DATA_LINE "27 RCDATA \"${arg_ATTACHED_DATA}\"")
  endif()
  configure_file(${zorvex_resources_dir}/launcher.rc.in ${dir}/launcher.rc @ONLY)
  set_source_files_properties(${dir}/launcher.rc PROPERTIES
    OBJECT_DEPENDS "${icon};${MANIFEST};${arg_ATTACHED_DATA}")

  if(arg_CONSOLE)
    add_executable(${name} $<TARGET_OBJECTS:launcher_console_entry>
      ${dir}/build_constants.cpp ${dir}/launcher.rc)
    target_link_options(${name} PRIVATE -mconsole)
  else()
    add_executable(${name} WIN32 $<TARGET_OBJECTS:launcher_entry>
      ${dir}/build_constants.cpp ${dir}/launcher.rc)
  endif()
  target_link_libraries(${name} PRIVATE launcher_core)
  target_link_options(${name} PRIVATE ${zorvex_launcher_link_options})
  target_compile_options(${name} PRIVATE ${zorvex_launcher_compile_options})
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
  # windres (binutils 2.40) writes code page 0 into every resource entry;
  # the image declares 1252, which zorvex-pack sets after the link.
  if(ZORVEX_PACK)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${ZORVEX_PACK} fix-code-page $<TARGET_FILE:${name}> VERBATIM)
  endif()
endfunction()

# The link options above as plain compiler-driver arguments, for the kit:
# "LINKER:a,b" becomes "-Wl,a,b" and "SHELL:a b" the separate words a and b.
function(zorvex_driver_arguments out)
  set(arguments)
  foreach(option IN LISTS ARGN)
    if(option MATCHES "^LINKER:(.*)$")
      list(APPEND arguments "-Wl,${CMAKE_MATCH_1}")
    elseif(option MATCHES "^SHELL:(.*)$")
      separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_1}")
      list(APPEND arguments ${words})
    else()
      list(APPEND arguments "${option}")
    endif()
  endforeach()
  set(${out} ${arguments} PARENT_SCOPE)
endfunction()
