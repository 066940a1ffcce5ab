// absent.dll: a DLL that bench/run never packages, imported by needs_absent.dll.
extern "C" __declspec(dllexport) int absent_function() { return 0; }
