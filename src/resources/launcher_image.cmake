# zorvex_link_launcher_image(NAME [CONSOLE])
# Links the executable target NAME as every launcher image is linked: the
# entry point (wWinMain for the GUI subsystem or, with CONSOLE, wmain for the
# console subsystem), the launch sequence, and the build-constants block with
# its defaults; no resources. The kit holds two such images, which
# zorvex-pack copies and fills for each application without any tool.
#
# zorvex_add_launcher(NAME PRODUCT text ASSEMBLY name [CONSOLE] [ICON file.ico|file.png]
#                     [OUTPUT_DIRECTORY dir] [EXTRACT_ONCE spec] [PARENT_STARTS_PROGRAM]
#                     [PROGRESS])
# Links one such image and has "zorvex-pack launcher" write its build
# constants and resources into it in place, as "zorvex-pack exe" does for a
# packaged application (version 1.0.0.0, the derived description), without
# attached data. With EXTRACT_ONCE it unpacks once into the folder the spec
# names. With PARENT_STARTS_PROGRAM, for attached data that starts with the
# ready runner and its name entry (as `zorvex-pack exe --run` packs a folder),
# the parent starts the named program itself in place of a child copy.
# With PROGRESS, a slow start shows the progress window (`exe --progress`).
# ZORVEX_PACK names the host zorvex-pack.
set(zorvex_resources_dir ${CMAKE_CURRENT_LIST_DIR})
set(zorvex_launcher_compile_options -fno-exceptions -fno-rtti -Os)

# Image settings: subsystem version 5.2 (the subsystem itself, GUI or
# console, comes with the entry object of each launcher), relocatable with high-entropy ASLR, DEP,
# large-address-aware (ld sets it for every PE32+), 2 MiB / 4 KiB stack, 1 MiB / 4 KiB heap, statically
# linked so that only Windows' own DLLs are imported, stripped, so that
# nothing follows the sections. A 4 KiB file alignment
# lets Wine map a large resource instead of reading it at every start
# (Wine 8.0).
set(zorvex_launcher_link_options
  -municode -static -static-libgcc -static-libstdc++ -s
  LINKER:--major-subsystem-version,5 LINKER:--minor-subsystem-version,2
  LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat
  "SHELL:-Xlinker --stack -Xlinker 2097152,4096"
  "SHELL:-Xlinker --heap -Xlinker 1048576,4096"
  LINKER:--file-alignment,4096 LINKER:--section-alignment,4096)

function(zorvex_link_launcher_image name)
  cmake_parse_arguments(arg "CONSOLE" "" "" ${ARGN})
  if(arg_CONSOLE)
    add_executable(${name} $<TARGET_OBJECTS:launcher_console_entry> ${zorvex_resources_dir}/build_constants.cpp)
    target_link_options(${name} PRIVATE -mconsole)
  else()
    add_executable(${name} WIN32 $<TARGET_OBJECTS:launcher_entry> ${zorvex_resources_dir}/build_constants.cpp)
  endif()
  target_link_libraries(${name} PRIVATE launcher_core)
  target_link_options(${name} PRIVATE ${zorvex_launcher_link_options})
  target_compile_options(${name} PRIVATE ${zorvex_launcher_compile_options})
endfunction()

function(zorvex_add_launcher name)
  cmake_parse_arguments(arg "CONSOLE;PARENT_STARTS_PROGRAM;PROGRESS" "PRODUCT;ASSEMBLY;ICON;OUTPUT_DIRECTORY;EXTRACT_ONCE" ""
    ${ARGN})
  if(NOT ZORVEX_PACK)
    message(FATAL_ERROR "zorvex_add_launcher(${name}): ZORVEX_PACK must name the host zorvex-pack, which writes "
      "the launcher's build constants and resources (scripts/build passes it)")
  endif()
  set(console)
  if(arg_CONSOLE)
    set(console CONSOLE)
  endif()
  zorvex_link_launcher_image(${name} ${console})
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()

  set(fill ${ZORVEX_PACK} launcher $<TARGET_FILE:${name}> -o $<TARGET_FILE:${name}>
    --product ${arg_PRODUCT} --assembly ${arg_ASSEMBLY})
  # A changed icon or packer links the image again, and so fills it again.
  set(inputs ${ZORVEX_PACK})
  if(arg_ICON)
    list(APPEND fill --icon ${arg_ICON})
    list(APPEND inputs ${arg_ICON})
  endif()
  if(arg_EXTRACT_ONCE)
    list(APPEND fill --extract-once-spec ${arg_EXTRACT_ONCE})
  endif()
  if(arg_PARENT_STARTS_PROGRAM)
    list(APPEND fill --parent-starts-program)
  endif()
  if(arg_PROGRESS)
    list(APPEND fill --progress)
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${inputs})
  add_custom_command(TARGET ${name} POST_BUILD COMMAND ${fill} VERBATIM)
endfunction()
