// The console program's DLL, packed beside it: the label it greets with,
// which the test changes to see the package made again with the new DLL.
extern "C" __declspec(dllexport) const char* greeting_label() { return "tool greeting"; }
