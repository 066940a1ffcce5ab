// The manifest text, with the application's assembly name and version.
#include "image/manifest.h"

namespace zorvex {

// Joins fixed XML with the two values that differ between applications, giving the text that
// launcher_resources() stores as the manifest resource. Both values land inside quoted attributes
// exactly as given, so a quote or an ampersand in either would break the XML. Windows expects the
// version there as four numbers separated by dots.
std::string launcher_manifest(std::string_view assembly, const AppVersion& version) {
    // The first literal is made a std::string so that + can join the pieces; the adjacent literals
    // after the version are merged by the compiler into one before the last + applies.
    return std::string(
               R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"><assemblyIdentity type="win32" name=")") +
           std::string(assembly) + R"(" version=")" + full_version(version) +
           R"("/><compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"><application>)"
           // Windows Vista, 7, 8, 8.1, 10 and 11
           R"(<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>)"
           R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)"
           R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)"
           R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)"
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"
           R"(</application></compatibility>)"
           R"(<application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>)"
           R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)"
           R"(</windowsSettings></application>)"
           R"(<dependency><dependentAssembly><assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" )"
           R"(version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>)"
           R"(</dependentAssembly></dependency>)"
           R"(<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>)"
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"
           R"(</requestedPrivileges></security></trustInfo></assembly>)";
}

}  // namespace zorvex
