# zstd from Debian's zstd sources (fetched by scripts/setup into
# third_party/): the launcher links a decoder-only library; the packer, on
# Linux and on Windows alike, the full library with its worker threads, so
# that both write the same bytes for the same input and level; the Windows
# tests get the full library too, to write frames of every shape.
set(zstd_src ${ZORVEX_THIRD_PARTY}/zstd/lib)
if(NOT EXISTS ${zstd_src}/zstd.h)
  message(FATAL_ERROR "zstd sources missing in ${zstd_src}: run scripts/setup")
endif()
set(zstd_common debug.c entropy_common.c error_private.c fse_decompress.c
    xxhash.c zstd_common.c pool.c threading.c)
list(TRANSFORM zstd_common PREPEND ${zstd_src}/common/)
file(GLOB zstd_decompress ${zstd_src}/decompress/*.c)
file(GLOB zstd_compress ${zstd_src}/compress/*.c)

# Plain C: no legacy formats, no dictionary builder, no assembly (the
# Huffman loops in .S are written for the SysV ABI).
set(zstd_defines ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1 XXH_NAMESPACE=ZSTD_)
find_package(Threads REQUIRED)
add_library(zstd_full STATIC ${zstd_common} ${zstd_decompress} ${zstd_compress})
target_compile_definitions(zstd_full PRIVATE ${zstd_defines} ZSTD_MULTITHREAD=1)
target_include_directories(zstd_full SYSTEM PUBLIC ${zstd_src})
target_compile_options(zstd_full PRIVATE -O2)
target_link_libraries(zstd_full PUBLIC Threads::Threads)
if(ZORVEX_SANITIZE)
  # Instrumented, its encoders alone would take most of the sanitized build's time.
  target_compile_options(zstd_full PRIVATE -fno-sanitize=all)
endif()

if(WIN32)
  add_library(zstd_decoder STATIC ${zstd_common} ${zstd_decompress})
  target_compile_definitions(zstd_decoder PRIVATE ${zstd_defines})
  target_include_directories(zstd_decoder SYSTEM PUBLIC ${zstd_src})
  target_compile_options(zstd_decoder PRIVATE -O2)
endif()
