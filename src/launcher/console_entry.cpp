// The wide console entry point, for launchers linked for the console
// subsystem; it enters the same launch sequence as the GUI entry point.
#include "launcher/launcher.h"

extern "C" int wmain(int, wchar_t**)
{
    return launcher_main(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWDEFAULT);
}
