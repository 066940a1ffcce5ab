# GoogleTest cross-compiled from the sources of Debian's googletest package.
set(gtest_root /usr/src/googletest/googletest)
if(NOT EXISTS ${gtest_root}/src/gtest-all.cc)
  message(FATAL_ERROR "GoogleTest sources missing in ${gtest_root}: run scripts/setup")
endif()
add_library(gtest_cross STATIC ${gtest_root}/src/gtest-all.cc ${gtest_root}/src/gtest_main.cc)
target_include_directories(gtest_cross SYSTEM PUBLIC ${gtest_root}/include PRIVATE ${gtest_root})
target_link_libraries(gtest_cross PUBLIC -static)
