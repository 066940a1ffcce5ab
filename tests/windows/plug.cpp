// plug.dll: a library of a common name that a packaged application loads by
// name, or imports; where it was found tells which directories were searched.
#include <windows.h>

extern "C" __declspec(dllexport) int plug_marker()
{
    return 7;
}
