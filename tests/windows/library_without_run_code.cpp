// A program library that exports its entry under another name only.
extern "C" __declspec(dllexport) int run(int, wchar_t**)
{
    return 0;
}
