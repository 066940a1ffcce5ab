// needs_absent.dll imports absent.dll, which no benchmark folder holds: the
// packer's DLL check refuses a folder with it, after checking everything else.
extern "C" __declspec(dllimport) int absent_function();
extern "C" __declspec(dllexport) int call_absent() { return absent_function(); }
