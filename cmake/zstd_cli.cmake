# The zstd command-line tool for Windows, decoder only, from the same Debian
# sources and with the same settings as the launcher's decoder (cmake/zstd.cmake):
# bench/run's floor under Wine. Not installed, not part of the kit.
set(zstd_programs ${ZORVEX_THIRD_PARTY}/zstd/programs)
add_executable(zstd_cli
  ${zstd_programs}/zstdcli.c ${zstd_programs}/util.c ${zstd_programs}/timefn.c
  ${zstd_programs}/fileio.c ${zstd_programs}/fileio_asyncio.c)
set_target_properties(zstd_cli PROPERTIES OUTPUT_NAME zstd)
target_compile_definitions(zstd_cli PRIVATE ZSTD_NOBENCH ZSTD_NODICT ZSTD_NOCOMPRESS ZSTD_NOTRACE
  ZSTD_LEGACY_SUPPORT=0 XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_cli PRIVATE -O2)
target_link_options(zstd_cli PRIVATE -static)
target_link_libraries(zstd_cli PRIVATE zstd_decoder)
