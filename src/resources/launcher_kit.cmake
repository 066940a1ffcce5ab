# The launcher kit in build/lib/zorvex: the launcher's code, entry object,
# templates, default icon and options, from which zorvex-pack links launchers,
# and the ready program library zorvex-run.dll (runner/) for `exe --run`.
get_filename_component(ZORVEX_KIT_DIR ${ZORVEX_BIN_DIR}/../lib/zorvex ABSOLUTE)

# The option files come from the same lists that zorvex_add_launcher uses.
zorvex_driver_arguments(kit_link_options ${zorvex_launcher_link_options})
foreach(library IN LISTS launcher_system_libraries)
  list(APPEND kit_link_options -l${library})
endforeach()
string(JOIN "\n" kit_link_text ${kit_link_options})
string(JOIN "\n" kit_compile_text ${zorvex_launcher_compile_options})
file(GENERATE OUTPUT ${ZORVEX_KIT_DIR}/link-options.txt CONTENT "${kit_link_text}\n")
file(GENERATE OUTPUT ${ZORVEX_KIT_DIR}/compile-options.txt CONTENT "${kit_compile_text}\n")

set(kit_templates launcher.rc.in manifest.xml.in build_constants.cpp.in default-icon.png)
list(TRANSFORM kit_templates PREPEND ${zorvex_resources_dir}/)
add_custom_target(launcher_kit ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORVEX_KIT_DIR}/include/resources
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
    $<TARGET_FILE:launcher_core> $<TARGET_FILE:zstd_decoder> $<TARGET_FILE:runner> ${kit_templates}
    ${ZORVEX_KIT_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
    $<TARGET_OBJECTS:launcher_entry> ${ZORVEX_KIT_DIR}/launcher_entry.obj
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
    $<TARGET_OBJECTS:launcher_console_entry> ${ZORVEX_KIT_DIR}/launcher_console_entry.obj
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
    ${zorvex_resources_dir}/build_constants.h ${ZORVEX_KIT_DIR}/include/resources
  DEPENDS launcher_core zstd_decoder launcher_entry launcher_console_entry runner ${kit_templates}
  COMMENT "Installing the launcher kit into ${ZORVEX_KIT_DIR}"
  VERBATIM)

# cmake --install puts the kit where an installed zorvex-pack looks for it.
install(DIRECTORY ${ZORVEX_KIT_DIR}/ DESTINATION lib/zorvex)
