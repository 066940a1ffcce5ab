// Linked in place of the real check of the parent: the check fails whatever
// the process, as Wine 8.0's did under strace.
#include "paths/paths.h"

bool parent_is_same_executable(const wchar_t*)
{
    return false;
}
