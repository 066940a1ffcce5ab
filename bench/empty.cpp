// An empty Windows program, linked like the launcher: Wine's cost of one
// process start. Given a file name, it first writes its own memory counters there.
#include "report_line.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    if (__argc < 2)
        return 0;
    report_line line;
    line.add_memory(GetCurrentProcess());
    return line.write_to(__wargv[1]) ? 0 : 1;
}
