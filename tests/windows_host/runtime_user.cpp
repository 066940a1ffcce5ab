// A console program that needs the MinGW-w64 runtime DLLs at its start
// (libstdc++-6.dll, libgcc_s_seh-1.dll and, through libstdc++, the -posix
// variants' libwinpthread-1.dll), as programs linked without -static do.
#include <iostream>
#include <thread>

int main(int argc, char**) {
    int arguments = 0;
    std::thread([&] { arguments = argc - 1; }).join();
    std::cout << "runtime DLLs loaded, " << arguments << " arguments\n";
    return 40 + arguments;
}
