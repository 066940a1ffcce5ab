// The wide GUI entry point that the C runtime's start-up calls; kept apart
// from the launch sequence so that tests can link the sequence alone.
#include "launcher/launcher.h"

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, wchar_t* command_tail,
                               int show)
{
    return launcher_main(instance, previous, command_tail, show);
}
