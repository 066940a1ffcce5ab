# The Windows build: the cross toolchain that the installed package offers
# its users, with the tests run under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/../package/mingw-w64-x86_64.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
