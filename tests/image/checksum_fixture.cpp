// A DLL linked by ld: its image checksum is the linker's.
extern "C" __declspec(dllexport) int checksum_fixture()
{
    return 1;
}
