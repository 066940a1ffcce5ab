# The launcher kit in build/lib/zorvex: the two prebuilt launcher images
# (window and console), which zorvex-pack copies and fills for each
# application, the default icon, and the ready program library
# zorvex-run.dll (runner/) for `exe --run`.
get_filename_component(ZORVEX_KIT_DIR ${ZORVEX_BIN_DIR}/../lib/zorvex ABSOLUTE)

zorvex_link_launcher_image(launcher_kit_window)
zorvex_link_launcher_image(launcher_kit_console CONSOLE)
set_target_properties(launcher_kit_window PROPERTIES OUTPUT_NAME launcher-window)
set_target_properties(launcher_kit_console PROPERTIES OUTPUT_NAME launcher-console)
set_target_properties(launcher_kit_window launcher_kit_console PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZORVEX_KIT_DIR})

add_custom_target(launcher_kit ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
    $<TARGET_FILE:runner> ${zorvex_resources_dir}/default-icon.png ${ZORVEX_KIT_DIR}
  DEPENDS launcher_kit_window launcher_kit_console runner ${zorvex_resources_dir}/default-icon.png
  COMMENT "Installing the launcher kit into ${ZORVEX_KIT_DIR}"
  VERBATIM)

# cmake --install puts the kit where an installed zorvex-pack looks for it.
install(DIRECTORY ${ZORVEX_KIT_DIR}/ DESTINATION lib/zorvex)
