// Linked in place of the parent's sweep of left-behind folders: the launcher
// that bench/run measures the sweep's cost against.
#include "cleanup/cleanup.h"

void sweep_left_behind_folders() {}
