// put_resource EXE FILE: stores FILE's bytes as the resource RT_RCDATA 27
// (language neutral) of EXE, the way a packaged launcher carries its attached data.
#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        fputs("usage: put_resource EXE FILE\n", stderr);
        return 2;
    }
    FILE* input = _wfopen(argv[2], L"rb");
    if (input == nullptr) {
        fputs("put_resource: cannot open the data file\n", stderr);
        return 1;
    }
    std::vector<char> data;
    char buffer[1 << 16];
    for (size_t count; (count = fread(buffer, 1, sizeof buffer, input)) > 0;)
        data.insert(data.end(), buffer, buffer + count);
    fclose(input);

    HANDLE update = BeginUpdateResourceW(argv[1], FALSE);
    if (update == nullptr
        || !UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(27), 0, data.data(),
                            static_cast<DWORD>(data.size()))
        || !EndUpdateResourceW(update, FALSE)) {
        fprintf(stderr, "put_resource: updating the resource failed (error %lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
