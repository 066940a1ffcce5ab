#!/usr/bin/env bash
# The launcher imports only Windows' own DLLs, and AddDllDirectory,
# SetDefaultDllDirectories and K32GetModuleFileNameExW by name;
# GetFinalPathNameByHandleW is looked up at run time.
set -euo pipefail
dump=$(x86_64-w64-mingw32-objdump -p "$1")
dlls=$(grep -o 'DLL Name: .*' <<<"$dump" | sed 's/DLL Name: //' | sort | tr '\n' ' ')
fail=0
if [ "$dlls" != "ADVAPI32.dll KERNEL32.dll SHELL32.dll msvcrt.dll " ]; then
  echo "imported DLLs: $dlls (expected ADVAPI32.dll KERNEL32.dll SHELL32.dll msvcrt.dll)"; fail=1
fi
for name in AddDllDirectory SetDefaultDllDirectories K32GetModuleFileNameExW; do
  grep -Eq "^\s+[0-9a-f]+\s+[0-9]+\s+$name$" <<<"$dump" || { echo "$name not imported by name"; fail=1; }
done
if grep -Eq "\s+GetFinalPathNameByHandleW$" <<<"$dump"; then
  echo "GetFinalPathNameByHandleW must be looked up at run time, not imported"; fail=1
fi
[ $fail -eq 0 ] && echo "imports: $dlls"
exit $fail
