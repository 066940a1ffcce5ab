// What a Windows machine has of the DLLs a program imports: the DLLs every
// supported Windows ships, its API sets, and the redistributables of others.
//
// Supported: Windows 10 (1809 and later) and 11, every desktop edition, 64-bit
// (the 32-bit system folder holds the same names). Source: the DLL names of
// Debian 12's wine64 8.0~repack-4 (its builtin DLLs, and its API set schema,
// apisetschema.dll) and mingw-w64 10.0.0 (its import libraries, the API sets
// of libwindowsapp.a among them), both taken from Windows' own DLLs. Of the
// DLLs, those are kept that Windows itself puts in its system folder; left out
// are redistributables, optional features (fax, message queuing, Hyper-V,
// DirectPlay, the Linux subsystem), server roles, Wine's own DLLs, and DLLs
// Windows has since dropped or keeps elsewhere (ADO and OLE DB under Common
// Files, WMI under wbem). The N editions lack the media DLLs (mf*.dll,
// wmvcore.dll) until the Media Feature Pack is added; they count as shipped.
// An API set counts by its contract, its name without the last version number,
// which is how the loader looks it up: 475 DLLs and 508 API set contracts.
#include "input/windows_dlls.h"

#include <algorithm>
#include <regex>

namespace zorvex {
namespace {

// Sorted, lower case.
constexpr std::string_view system_dlls[] = {
    "acledit.dll", "aclui.dll", "activeds.dll", "actxprxy.dll", "adsldpc.dll", "advapi32.dll", "advpack.dll",
    "amsi.dll", "amstream.dll", "apphelp.dll", "atl.dll", "atlthunk.dll", "atmlib.dll", "audioses.dll", "authz.dll",
    "avicap32.dll", "avifil32.dll", "avrt.dll", "bcrypt.dll", "bcryptprimitives.dll", "bluetoothapis.dll",
    "browseui.dll", "bthprops.cpl", "cabinet.dll", "cabview.dll", "certcli.dll", "cfgmgr32.dll", "clbcatq.dll",
    "clfsw32.dll", "clusapi.dll", "cmutil.dll", "combase.dll", "comcat.dll", "comctl32.dll", "comdlg32.dll",
    "compstui.dll", "comres.dll", "comsvcs.dll", "connect.dll", "credui.dll", "crypt32.dll", "cryptbase.dll",
    "cryptdlg.dll", "cryptdll.dll", "cryptext.dll", "cryptnet.dll", "cryptowinrt.dll", "cryptsp.dll",
    "cryptsvc.dll", "cryptui.dll", "cryptxml.dll", "cscapi.dll", "cscui.dll", "d2d1.dll", "d3d10.dll",
    "d3d10_1.dll", "d3d10core.dll", "d3d11.dll", "d3d12.dll", "d3d8.dll", "d3d8thk.dll", "d3d9.dll",
    "d3dcompiler_47.dll", "d3dim.dll", "d3dim700.dll", "d3drm.dll", "d3dxof.dll", "davclnt.dll", "dbgcore.dll",
    "dbgeng.dll", "dbghelp.dll", "dciman32.dll", "dcomp.dll", "ddraw.dll", "ddrawex.dll", "devenum.dll",
    "devmgr.dll", "devobj.dll", "devrtl.dll", "dhcpcsvc.dll", "dhcpcsvc6.dll", "dinput.dll", "dinput8.dll",
    "directmanipulation.dll", "dismapi.dll", "dispex.dll", "dmband.dll", "dmcompos.dll", "dmime.dll",
    "dmloader.dll", "dmscript.dll", "dmstyle.dll", "dmsynth.dll", "dmusic.dll", "dnsapi.dll", "dpapi.dll",
    "dsdmo.dll", "dskquota.dll", "dsound.dll", "dsprop.dll", "dsquery.dll", "dssec.dll", "dssenh.dll",
    "dsuiext.dll", "dswave.dll", "duser.dll", "dwmapi.dll", "dwrite.dll", "dxdiagn.dll", "dxgi.dll", "dxva2.dll",
    "eappcfg.dll", "efsadu.dll", "es.dll", "esent.dll", "evr.dll", "explorerframe.dll", "faultrep.dll",
    "fdeploy.dll", "feclient.dll", "filemgmt.dll", "fltlib.dll", "fmifs.dll", "fntcache.dll", "fontsub.dll",
    "framedyn.dll", "fwpuclnt.dll", "gamemode.dll", "gdi32.dll", "gdiplus.dll", "getuname.dll", "glu32.dll",
    "hhctrl.ocx", "hid.dll", "hlink.dll", "hnetcfg.dll", "httpapi.dll", "iccvid.dll", "icm32.dll", "icmp.dll",
    "icmui.dll", "ieframe.dll", "iertutil.dll", "imaadp32.acm", "imagehlp.dll", "imgutil.dll", "imm32.dll",
    "inetcomm.dll", "inetmib1.dll", "initpki.dll", "inkobj.dll", "input.dll", "inseng.dll", "iphlpapi.dll",
    "iprop.dll", "iscsidsc.dll", "itircl.dll", "itss.dll", "jscript.dll", "jsproxy.dll", "kerberos.dll",
    "kernel32.dll", "kernelbase.dll", "keymgr.dll", "ksproxy.ax", "ksuser.dll", "ktmw32.dll", "l3codeca.acm",
    "linkinfo.dll", "loadperf.dll", "localspl.dll", "localui.dll", "lpk.dll", "lz32.dll", "magnification.dll",
    "mapi32.dll", "mapistub.dll", "mciavi32.dll", "mcicda.dll", "mciqtz32.dll", "mciseq.dll", "mciwave.dll",
    "mf.dll", "mf3216.dll", "mfc42.dll", "mfc42u.dll", "mfcore.dll", "mferror.dll", "mfmediaengine.dll",
    "mfplat.dll", "mfplay.dll", "mfreadwrite.dll", "mfsensorgroup.dll", "mfsrcsnk.dll", "mgmtapi.dll",
    "midimap.dll", "mlang.dll", "mmcndmgr.dll", "mmdevapi.dll", "mobsync.dll", "modemui.dll", "mpr.dll",
    "mprapi.dll", "msacm32.dll", "msacm32.drv", "msadp32.acm", "msasn1.dll", "mscat32.dll", "mscms.dll",
    "mscoree.dll", "msctf.dll", "msdart.dll", "msdelta.dll", "msdmo.dll", "msdrm.dll", "msdtclog.dll",
    "msdtcprx.dll", "msdtctm.dll", "msdtcuiu.dll", "msftedit.dll", "msg711.acm", "msgsm32.acm", "mshtml.dll",
    "msi.dll", "msident.dll", "msimg32.dll", "msimtf.dll", "msisip.dll", "msls31.dll", "mspatcha.dll",
    "msports.dll", "msrating.dll", "msrle32.dll", "mssign32.dll", "mssip32.dll", "mstask.dll", "msutb.dll",
    "msv1_0.dll", "msvcirt.dll", "msvcp60.dll", "msvcp_win.dll", "msvcrt.dll", "msvfw32.dll", "msvidc32.dll",
    "mswsock.dll", "msxml3.dll", "msxml6.dll", "msyuv.dll", "mtxdm.dll", "ncobjapi.dll", "ncrypt.dll",
    "nddeapi.dll", "ndfapi.dll", "netapi32.dll", "netcfgx.dll", "netid.dll", "netman.dll", "netplwiz.dll",
    "netprofm.dll", "netshell.dll", "netui0.dll", "netui1.dll", "netui2.dll", "netutils.dll", "newdev.dll",
    "ninput.dll", "normaliz.dll", "nsi.dll", "ntdll.dll", "ntdsapi.dll", "ntlanman.dll", "ntmarta.dll",
    "ntprint.dll", "ntshrui.dll", "objsel.dll", "occache.dll", "odbc32.dll", "odbcbcp.dll", "odbcconf.dll",
    "odbccp32.dll", "odbctrac.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "olecli32.dll", "oledlg.dll",
    "olepro32.dll", "olesvr32.dll", "olethk32.dll", "opcservices.dll", "opengl32.dll", "packager.dll",
    "pautoenr.dll", "pcwum.dll", "pdh.dll", "perfctrs.dll", "perfdisk.dll", "perfnet.dll", "perfos.dll",
    "perfproc.dll", "perfts.dll", "photometadatahandler.dll", "photowiz.dll", "polstore.dll", "powrprof.dll",
    "printui.dll", "prntvpt.dll", "profapi.dll", "propsys.dll", "psapi.dll", "psbase.dll", "qasf.dll", "qcap.dll",
    "qdvd.dll", "qedit.dll", "qmgr.dll", "quartz.dll", "qwave.dll", "rasadhlp.dll", "rasapi32.dll", "rasdlg.dll",
    "rasman.dll", "rasmontr.dll", "rasppp.dll", "rastapi.dll", "rastls.dll", "regapi.dll", "resutils.dll",
    "riched20.dll", "riched32.dll", "rpchttp.dll", "rpcrt4.dll", "rsabase.dll", "rsaenh.dll", "rstrtmgr.dll",
    "rtm.dll", "rtutils.dll", "rtworkq.dll", "samlib.dll", "sas.dll", "scarddlg.dll", "scecli.dll", "schannel.dll",
    "schedsvc.dll", "scrobj.dll", "scrrun.dll", "sechost.dll", "seclogon.dll", "secur32.dll", "security.dll",
    "sensapi.dll", "serialui.dll", "setupapi.dll", "sfc.dll", "sfc_os.dll", "shcore.dll", "shdocvw.dll",
    "shell32.dll", "shfolder.dll", "shimgvw.dll", "shlwapi.dll", "shsvcs.dll", "slc.dll", "snmpapi.dll",
    "softpub.dll", "spoolss.dll", "sppc.dll", "srclient.dll", "srvcli.dll", "srvsvc.dll", "ssdpapi.dll",
    "sspicli.dll", "sti.dll", "sti_ci.dll", "sxs.dll", "t2embed.dll", "tapi32.dll", "tapiperf.dll", "taskschd.dll",
    "tbs.dll", "tdh.dll", "threadpoolwinrt.dll", "traffic.dll", "twinapi.appcore.dll", "txfw32.dll", "tzres.dll",
    "ucrtbase.dll", "ufat.dll", "uianimation.dll", "uiautomationcore.dll", "uiribbon.dll", "untfs.dll", "upnp.dll",
    "upnpui.dll", "url.dll", "urlmon.dll", "user32.dll", "userenv.dll", "usp10.dll", "utildll.dll", "uxtheme.dll",
    "vbscript.dll", "vdsutil.dll", "verifier.dll", "version.dll", "virtdisk.dll", "vssapi.dll", "w32time.dll",
    "wdigest.dll", "wdmaud.drv", "wdscore.dll", "webcheck.dll", "webclnt.dll", "webservices.dll", "websocket.dll",
    "wecapi.dll", "wer.dll", "wevtapi.dll", "wevtfwd.dll", "wevtsvc.dll", "wiarpc.dll", "wiaservc.dll",
    "wimgapi.dll", "win32u.dll", "windows.devices.enumeration.dll", "windows.gaming.input.dll",
    "windows.globalization.dll", "windows.media.devices.dll", "windows.media.dll", "windows.media.speech.dll",
    "windows.networking.dll", "windows.storage.dll", "windowscodecs.dll", "windowscodecsext.dll", "winhttp.dll",
    "wininet.dll", "winmm.dll", "winscard.dll", "winspool.drv", "winsta.dll", "wintrust.dll", "wintypes.dll",
    "winusb.dll", "wkssvc.dll", "wlanapi.dll", "wlanui.dll", "wldap32.dll", "wldp.dll", "wmasf.dll", "wmi.dll",
    "wmphoto.dll", "wmvcore.dll", "wofutil.dll", "wow64.dll", "wow64cpu.dll", "wow64win.dll", "wpc.dll",
    "ws2_32.dll", "ws2help.dll", "wscapi.dll", "wscsvc.dll", "wsdapi.dll", "wshbth.dll", "wsnmp32.dll",
    "wsock32.dll", "wtsapi32.dll", "wuapi.dll", "xaudio2_8.dll", "xaudio2_9.dll", "xinput1_4.dll",
    "xinput9_1_0.dll", "xinputuap.dll", "xmllite.dll", "xolehlp.dll", "xpsprint.dll",
};

// Sorted, lower case: "api-ms-win-core-file-l1-2" stands for api-ms-win-core-file-l1-2-*.dll.
constexpr std::string_view api_set_contracts[] = {
    "api-ms-win-appmodel-runtime-l1-1", "api-ms-win-base-bootconfig-l1-1", "api-ms-win-base-util-l1-1",
    "api-ms-win-core-apiquery-l1-1", "api-ms-win-core-apiquery-l2-1", "api-ms-win-core-appcompat-l1-1",
    "api-ms-win-core-appinit-l1-1", "api-ms-win-core-atoms-l1-1", "api-ms-win-core-backgroundtask-l1-1",
    "api-ms-win-core-calendar-l1-1", "api-ms-win-core-com-l1-1", "api-ms-win-core-com-l2-1",
    "api-ms-win-core-com-midlproxystub-l1-1", "api-ms-win-core-com-private-l1-1",
    "api-ms-win-core-com-private-l1-2", "api-ms-win-core-com-private-l1-3", "api-ms-win-core-comm-l1-1",
    "api-ms-win-core-console-ansi-l2-1", "api-ms-win-core-console-internal-l1-1", "api-ms-win-core-console-l1-1",
    "api-ms-win-core-console-l1-2", "api-ms-win-core-console-l2-1", "api-ms-win-core-console-l2-2",
    "api-ms-win-core-console-l3-1", "api-ms-win-core-console-l3-2", "api-ms-win-core-crt-l1-1",
    "api-ms-win-core-crt-l2-1", "api-ms-win-core-datetime-l1-1", "api-ms-win-core-debug-l1-1",
    "api-ms-win-core-delayload-l1-1", "api-ms-win-core-enclave-l1-1", "api-ms-win-core-errorhandling-l1-1",
    "api-ms-win-core-featurestaging-l1-1", "api-ms-win-core-fibers-l1-1", "api-ms-win-core-fibers-l2-1",
    "api-ms-win-core-file-ansi-l1-1", "api-ms-win-core-file-ansi-l2-1", "api-ms-win-core-file-fromapp-l1-1",
    "api-ms-win-core-file-l1-1", "api-ms-win-core-file-l1-2", "api-ms-win-core-file-l2-1",
    "api-ms-win-core-firmware-l1-1", "api-ms-win-core-guard-l1-1", "api-ms-win-core-handle-l1-1",
    "api-ms-win-core-heap-l1-1", "api-ms-win-core-heap-l1-2", "api-ms-win-core-heap-l2-1",
    "api-ms-win-core-heap-obsolete-l1-1", "api-ms-win-core-interlocked-l1-1", "api-ms-win-core-interlocked-l1-2",
    "api-ms-win-core-io-l1-1", "api-ms-win-core-ioring-l1-1", "api-ms-win-core-job-l1-1",
    "api-ms-win-core-job-l2-1", "api-ms-win-core-kernel32-legacy-ansi-l1-1", "api-ms-win-core-kernel32-legacy-l1-1",
    "api-ms-win-core-kernel32-private-l1-1", "api-ms-win-core-kernel32-private-l1-2",
    "api-ms-win-core-largeinteger-l1-1", "api-ms-win-core-libraryloader-l1-1", "api-ms-win-core-libraryloader-l1-2",
    "api-ms-win-core-libraryloader-l2-1", "api-ms-win-core-libraryloader-private-l1-1",
    "api-ms-win-core-localization-ansi-l1-1", "api-ms-win-core-localization-l1-1",
    "api-ms-win-core-localization-l1-2", "api-ms-win-core-localization-l2-1",
    "api-ms-win-core-localization-obsolete-l1-1", "api-ms-win-core-localization-obsolete-l1-2",
    "api-ms-win-core-localization-obsolete-l1-3", "api-ms-win-core-localization-private-l1-1",
    "api-ms-win-core-localregistry-l1-1", "api-ms-win-core-marshal-l1-1", "api-ms-win-core-memory-l1-1",
    "api-ms-win-core-misc-l1-1", "api-ms-win-core-multipleproviderrouter-l1-1",
    "api-ms-win-core-namedpipe-ansi-l1-1", "api-ms-win-core-namedpipe-l1-1", "api-ms-win-core-namedpipe-l1-2",
    "api-ms-win-core-namespace-ansi-l1-1", "api-ms-win-core-namespace-l1-1", "api-ms-win-core-normalization-l1-1",
    "api-ms-win-core-path-l1-1", "api-ms-win-core-pcw-l1-1", "api-ms-win-core-perfcounters-l1-1",
    "api-ms-win-core-perfcounters-l1-2", "api-ms-win-core-perfstm-l1-1", "api-ms-win-core-privateprofile-l1-1",
    "api-ms-win-core-processenvironment-ansi-l1-1", "api-ms-win-core-processenvironment-l1-1",
    "api-ms-win-core-processenvironment-l1-2", "api-ms-win-core-processsecurity-l1-1",
    "api-ms-win-core-processsnapshot-l1-1", "api-ms-win-core-processthreads-l1-1",
    "api-ms-win-core-processtopology-l1-1", "api-ms-win-core-processtopology-l1-2",
    "api-ms-win-core-processtopology-obsolete-l1-1", "api-ms-win-core-processtopology-private-l1-1",
    "api-ms-win-core-profile-l1-1", "api-ms-win-core-psapi-ansi-l1-1", "api-ms-win-core-psapi-l1-1",
    "api-ms-win-core-psapi-obsolete-l1-1", "api-ms-win-core-psapiansi-l1-1", "api-ms-win-core-psm-appnotify-l1-1",
    "api-ms-win-core-psm-key-l1-1", "api-ms-win-core-quirks-l1-1", "api-ms-win-core-realtime-l1-1",
    "api-ms-win-core-registry-l1-1", "api-ms-win-core-registry-l2-1", "api-ms-win-core-registry-l2-2",
    "api-ms-win-core-registry-l2-3", "api-ms-win-core-registry-private-l1-1",
    "api-ms-win-core-registryuserspecific-l1-1", "api-ms-win-core-rtlsupport-l1-1",
    "api-ms-win-core-rtlsupport-l1-2", "api-ms-win-core-shlwapi-legacy-l1-1",
    "api-ms-win-core-shlwapi-obsolete-l1-1", "api-ms-win-core-shlwapi-obsolete-l1-2",
    "api-ms-win-core-shutdown-ansi-l1-1", "api-ms-win-core-shutdown-l1-1", "api-ms-win-core-sidebyside-ansi-l1-1",
    "api-ms-win-core-sidebyside-l1-1", "api-ms-win-core-slapi-l1-1", "api-ms-win-core-state-helpers-l1-1",
    "api-ms-win-core-string-l1-1", "api-ms-win-core-string-l2-1", "api-ms-win-core-string-obsolete-l1-1",
    "api-ms-win-core-stringansi-l1-1", "api-ms-win-core-stringloader-l1-1", "api-ms-win-core-synch-ansi-l1-1",
    "api-ms-win-core-synch-l1-1", "api-ms-win-core-synch-l1-2", "api-ms-win-core-sysinfo-l1-1",
    "api-ms-win-core-sysinfo-l1-2", "api-ms-win-core-sysinfo-l2-1", "api-ms-win-core-systemtopology-l1-1",
    "api-ms-win-core-threadpool-l1-1", "api-ms-win-core-threadpool-l1-2", "api-ms-win-core-threadpool-legacy-l1-1",
    "api-ms-win-core-threadpool-private-l1-1", "api-ms-win-core-timezone-l1-1",
    "api-ms-win-core-timezone-private-l1-1", "api-ms-win-core-toolhelp-l1-1", "api-ms-win-core-ums-l1-1",
    "api-ms-win-core-url-l1-1", "api-ms-win-core-util-l1-1", "api-ms-win-core-version-l1-1",
    "api-ms-win-core-version-private-l1-1", "api-ms-win-core-versionansi-l1-1", "api-ms-win-core-windowsceip-l1-1",
    "api-ms-win-core-windowserrorreporting-l1-1", "api-ms-win-core-winrt-error-l1-1",
    "api-ms-win-core-winrt-errorprivate-l1-1", "api-ms-win-core-winrt-l1-1",
    "api-ms-win-core-winrt-propertysetprivate-l1-1", "api-ms-win-core-winrt-registration-l1-1",
    "api-ms-win-core-winrt-robuffer-l1-1", "api-ms-win-core-winrt-roparameterizediid-l1-1",
    "api-ms-win-core-winrt-string-l1-1", "api-ms-win-core-wow64-l1-1", "api-ms-win-core-xstate-l1-1",
    "api-ms-win-core-xstate-l2-1", "api-ms-win-crt-conio-l1-1", "api-ms-win-crt-convert-l1-1",
    "api-ms-win-crt-environment-l1-1", "api-ms-win-crt-filesystem-l1-1", "api-ms-win-crt-heap-l1-1",
    "api-ms-win-crt-locale-l1-1", "api-ms-win-crt-math-l1-1", "api-ms-win-crt-multibyte-l1-1",
    "api-ms-win-crt-private-l1-1", "api-ms-win-crt-process-l1-1", "api-ms-win-crt-runtime-l1-1",
    "api-ms-win-crt-stdio-l1-1", "api-ms-win-crt-string-l1-1", "api-ms-win-crt-time-l1-1",
    "api-ms-win-crt-utility-l1-1", "api-ms-win-deprecated-apis-advapi-l1-1",
    "api-ms-win-deprecated-apis-legacy-l1-1", "api-ms-win-deprecated-apis-legacy-l1-2",
    "api-ms-win-deprecated-apis-obsolete-l1-1", "api-ms-win-devices-config-l1-1", "api-ms-win-devices-query-l1-1",
    "api-ms-win-devices-swdevice-l1-1", "api-ms-win-downlevel-advapi32-l1-1", "api-ms-win-downlevel-advapi32-l2-1",
    "api-ms-win-downlevel-advapi32-l4-1", "api-ms-win-downlevel-kernel32-l1-1",
    "api-ms-win-downlevel-kernel32-l2-1", "api-ms-win-downlevel-normaliz-l1-1", "api-ms-win-downlevel-ole32-l1-1",
    "api-ms-win-downlevel-shell32-l1-1", "api-ms-win-downlevel-shlwapi-l1-1", "api-ms-win-downlevel-shlwapi-l2-1",
    "api-ms-win-downlevel-user32-l1-1", "api-ms-win-downlevel-version-l1-1", "api-ms-win-dwmapi-l1-1",
    "api-ms-win-dx-d3dkmt-l1-1", "api-ms-win-eventing-classicprovider-l1-1", "api-ms-win-eventing-consumer-l1-1",
    "api-ms-win-eventing-controller-l1-1", "api-ms-win-eventing-legacy-l1-1", "api-ms-win-eventing-obsolete-l1-1",
    "api-ms-win-eventing-provider-l1-1", "api-ms-win-eventing-tdh-l1-1", "api-ms-win-eventlog-legacy-l1-1",
    "api-ms-win-eventlog-private-l1-1", "api-ms-win-gaming-deviceinformation-l1-1",
    "api-ms-win-gaming-expandedresources-l1-1", "api-ms-win-gaming-tcui-l1-1", "api-ms-win-gdi-dpiinfo-l1-1",
    "api-ms-win-http-time-l1-1", "api-ms-win-legacy-shlwapi-l1-1", "api-ms-win-mm-joystick-l1-1",
    "api-ms-win-mm-mci-l1-1", "api-ms-win-mm-misc-l1-1", "api-ms-win-mm-misc-l2-1", "api-ms-win-mm-mme-l1-1",
    "api-ms-win-mm-playsound-l1-1", "api-ms-win-mm-time-l1-1", "api-ms-win-ntuser-dc-access-l1-1",
    "api-ms-win-ntuser-ie-message-l1-1", "api-ms-win-ntuser-ie-window-l1-1", "api-ms-win-ntuser-ie-wmpointer-l1-1",
    "api-ms-win-ntuser-rectangle-l1-1", "api-ms-win-ntuser-sysparams-l1-1", "api-ms-win-obsolete-localization-l1-1",
    "api-ms-win-obsolete-psapi-l1-1", "api-ms-win-obsolete-shlwapi-l1-1", "api-ms-win-ole32-ie-l1-1",
    "api-ms-win-oobe-notification-l1-1", "api-ms-win-perf-legacy-l1-1", "api-ms-win-power-base-l1-1",
    "api-ms-win-power-limitsmanagement-l1-1", "api-ms-win-power-setting-l1-1", "api-ms-win-ro-typeresolution-l1-1",
    "api-ms-win-rtcore-ntuser-clipboard-l1-1", "api-ms-win-rtcore-ntuser-draw-l1-1",
    "api-ms-win-rtcore-ntuser-powermanagement-l1-1", "api-ms-win-rtcore-ntuser-private-l1-1",
    "api-ms-win-rtcore-ntuser-shell-l1-1", "api-ms-win-rtcore-ntuser-synch-l1-1",
    "api-ms-win-rtcore-ntuser-window-l1-1", "api-ms-win-rtcore-ntuser-winevent-l1-1",
    "api-ms-win-rtcore-ntuser-wmpointer-l1-1", "api-ms-win-rtcore-ntuser-wmpointer-l1-2",
    "api-ms-win-rtcore-ole32-clipboard-l1-1", "api-ms-win-security-accesshlpr-l1-1",
    "api-ms-win-security-activedirectoryclient-l1-1", "api-ms-win-security-appcontainer-l1-1",
    "api-ms-win-security-audit-l1-1", "api-ms-win-security-base-ansi-l1-1", "api-ms-win-security-base-l1-1",
    "api-ms-win-security-base-l1-2", "api-ms-win-security-base-private-l1-1", "api-ms-win-security-capability-l1-1",
    "api-ms-win-security-cpwl-l1-1", "api-ms-win-security-credentials-l1-1", "api-ms-win-security-credentials-l2-1",
    "api-ms-win-security-cryptoapi-l1-1", "api-ms-win-security-grouppolicy-l1-1",
    "api-ms-win-security-isolatedcontainer-l1-1", "api-ms-win-security-isolationapi-l1-1",
    "api-ms-win-security-isolationapi-l1-2", "api-ms-win-security-isolationpolicy-l1-1",
    "api-ms-win-security-isolationpolicy-l1-2", "api-ms-win-security-logon-l1-1",
    "api-ms-win-security-lsalookup-ansi-l2-1", "api-ms-win-security-lsalookup-l1-1",
    "api-ms-win-security-lsalookup-l2-1", "api-ms-win-security-lsapolicy-l1-1",
    "api-ms-win-security-provider-ansi-l1-1", "api-ms-win-security-provider-l1-1",
    "api-ms-win-security-sddl-ansi-l1-1", "api-ms-win-security-sddl-l1-1", "api-ms-win-security-sddl-private-l1-1",
    "api-ms-win-security-sddlparsecond-l1-1", "api-ms-win-security-systemfunctions-l1-1",
    "api-ms-win-security-trustee-l1-1", "api-ms-win-service-core-ansi-l1-1", "api-ms-win-service-core-l1-1",
    "api-ms-win-service-legacy-l1-1", "api-ms-win-service-management-l1-1", "api-ms-win-service-management-l2-1",
    "api-ms-win-service-private-l1-1", "api-ms-win-service-private-l1-2", "api-ms-win-service-winsvc-l1-1",
    "api-ms-win-service-winsvc-l1-2", "api-ms-win-shcore-comhelpers-l1-1", "api-ms-win-shcore-obsolete-l1-1",
    "api-ms-win-shcore-path-l1-1", "api-ms-win-shcore-registry-l1-1", "api-ms-win-shcore-scaling-l1-1",
    "api-ms-win-shcore-stream-l1-1", "api-ms-win-shcore-stream-winrt-l1-1", "api-ms-win-shcore-sysinfo-l1-1",
    "api-ms-win-shcore-taskpool-l1-1", "api-ms-win-shcore-thread-l1-1", "api-ms-win-shcore-unicodeansi-l1-1",
    "api-ms-win-shell-shdirectory-l1-1", "api-ms-win-shell-shellcom-l1-1", "api-ms-win-shell-shellfolders-l1-1",
    "api-ms-win-shlwapi-ie-l1-1", "api-ms-win-shlwapi-winrt-storage-l1-1",
    "api-ms-win-stateseparation-helpers-l1-1", "ext-ms-onecore-dcomp-l1-1", "ext-ms-onecore-hlink-l1-1",
    "ext-ms-onecore-shlwapi-l1-1", "ext-ms-win-adsi-activeds-l1-1", "ext-ms-win-advapi32-auth-l1-1",
    "ext-ms-win-advapi32-encryptedfile-l1-1", "ext-ms-win-advapi32-eventingcontroller-l1-1",
    "ext-ms-win-advapi32-eventlog-ansi-l1-1", "ext-ms-win-advapi32-eventlog-l1-1",
    "ext-ms-win-advapi32-hwprof-l1-1", "ext-ms-win-advapi32-idletask-l1-1", "ext-ms-win-advapi32-lsa-l1-1",
    "ext-ms-win-advapi32-msi-l1-1", "ext-ms-win-advapi32-npusername-l1-1", "ext-ms-win-advapi32-ntmarta-l1-1",
    "ext-ms-win-advapi32-registry-l1-1", "ext-ms-win-advapi32-safer-l1-1", "ext-ms-win-advapi32-shutdown-l1-1",
    "ext-ms-win-appcompat-apphelp-l1-1", "ext-ms-win-appmodel-opc-l1-1", "ext-ms-win-authz-claimpolicies-l1-1",
    "ext-ms-win-authz-context-l1-1", "ext-ms-win-base-psapi-l1-1", "ext-ms-win-base-rstrtmgr-l1-1",
    "ext-ms-win-bluetooth-apis-internal-l1-1", "ext-ms-win-bluetooth-apis-l1-1",
    "ext-ms-win-bluetooth-apis-private-l1-1", "ext-ms-win-cluster-clusapi-l1-1", "ext-ms-win-cluster-resutils-l1-1",
    "ext-ms-win-com-ole32-l1-1", "ext-ms-win-com-ole32-l1-2", "ext-ms-win-com-ole32-l1-3",
    "ext-ms-win-com-ole32-l1-4", "ext-ms-win-com-sta-l1-1", "ext-ms-win-compositor-hosting-l1-1",
    "ext-ms-win-core-iuri-l1-1", "ext-ms-win-core-marshal-l2-1", "ext-ms-win-drvinst-desktop-l1-1",
    "ext-ms-win-dwmapi-ext-l1-1", "ext-ms-win-dwmapidxgi-ext-l1-1", "ext-ms-win-dx-d3d9-l1-1",
    "ext-ms-win-dx-d3dkmt-gdi-l1-1", "ext-ms-win-dx-ddraw-l1-1", "ext-ms-win-dx-dinput8-l1-1",
    "ext-ms-win-eventing-pdh-l1-1", "ext-ms-win-eventing-tdh-ext-l1-1", "ext-ms-win-eventing-tdh-priv-l1-1",
    "ext-ms-win-gaming-xinput-l1-1", "ext-ms-win-gdi-clipping-l1-1", "ext-ms-win-gdi-dc-create-l1-1",
    "ext-ms-win-gdi-dc-l1-2", "ext-ms-win-gdi-devcaps-l1-1", "ext-ms-win-gdi-draw-l1-1", "ext-ms-win-gdi-font-l1-1",
    "ext-ms-win-gdi-gdiplus-l1-1", "ext-ms-win-gdi-metafile-l1-1", "ext-ms-win-gdi-path-l1-1",
    "ext-ms-win-gdi-print-l1-1", "ext-ms-win-gdi-private-l1-1", "ext-ms-win-gdi-render-l1-1",
    "ext-ms-win-gdi-rgn-l1-1", "ext-ms-win-gdi-wcs-l1-1", "ext-ms-win-kernel32-appcompat-l1-1",
    "ext-ms-win-kernel32-datetime-l1-1", "ext-ms-win-kernel32-elevation-l1-1",
    "ext-ms-win-kernel32-errorhandling-l1-1", "ext-ms-win-kernel32-file-l1-1",
    "ext-ms-win-kernel32-localization-l1-1", "ext-ms-win-kernel32-package-current-l1-1",
    "ext-ms-win-kernel32-package-l1-1", "ext-ms-win-kernel32-process-l1-1", "ext-ms-win-kernel32-quirks-l1-1",
    "ext-ms-win-kernel32-registry-l1-1", "ext-ms-win-kernel32-sidebyside-l1-1",
    "ext-ms-win-kernel32-transacted-l1-1", "ext-ms-win-kernel32-updateresource-l1-1",
    "ext-ms-win-kernel32-windowserrorreporting-l1-1", "ext-ms-win-kernelbase-processthread-l1-1",
    "ext-ms-win-mapi-mapi32-l1-1", "ext-ms-win-media-avi-l1-1", "ext-ms-win-mm-msacm-l1-1",
    "ext-ms-win-mm-pehelper-l1-1", "ext-ms-win-mm-wmvcore-l1-1", "ext-ms-win-msi-misc-l1-1",
    "ext-ms-win-msimg-draw-l1-1", "ext-ms-win-ntdsapi-activedirectoryclient-l1-1", "ext-ms-win-ntuser-caret-l1-1",
    "ext-ms-win-ntuser-chartranslation-l1-1", "ext-ms-win-ntuser-dc-access-ext-l1-1",
    "ext-ms-win-ntuser-dialogbox-l1-1", "ext-ms-win-ntuser-draw-l1-1", "ext-ms-win-ntuser-gui-l1-1",
    "ext-ms-win-ntuser-gui-l1-2", "ext-ms-win-ntuser-gui-l1-3", "ext-ms-win-ntuser-keyboard-ansi-l1-1",
    "ext-ms-win-ntuser-keyboard-l1-1", "ext-ms-win-ntuser-keyboard-l1-2", "ext-ms-win-ntuser-keyboard-l1-3",
    "ext-ms-win-ntuser-menu-l1-1", "ext-ms-win-ntuser-message-l1-1", "ext-ms-win-ntuser-misc-l1-1",
    "ext-ms-win-ntuser-misc-l1-2", "ext-ms-win-ntuser-misc-l1-3", "ext-ms-win-ntuser-misc-l1-5",
    "ext-ms-win-ntuser-misc-l1-6", "ext-ms-win-ntuser-misc-l1-7", "ext-ms-win-ntuser-mit-l1-1",
    "ext-ms-win-ntuser-mouse-l1-1", "ext-ms-win-ntuser-powermanagement-l1-1", "ext-ms-win-ntuser-private-l1-1",
    "ext-ms-win-ntuser-private-l1-2", "ext-ms-win-ntuser-private-l1-3", "ext-ms-win-ntuser-private-l1-4",
    "ext-ms-win-ntuser-private-l1-5", "ext-ms-win-ntuser-private-l1-6", "ext-ms-win-ntuser-rawinput-l1-1",
    "ext-ms-win-ntuser-rawinput-l1-2", "ext-ms-win-ntuser-rectangle-ext-l1-1", "ext-ms-win-ntuser-rim-l1-1",
    "ext-ms-win-ntuser-rim-l1-2", "ext-ms-win-ntuser-rotationmanager-l1-1", "ext-ms-win-ntuser-server-l1-1",
    "ext-ms-win-ntuser-string-l1-1", "ext-ms-win-ntuser-synch-l1-1", "ext-ms-win-ntuser-sysparams-ext-l1-1",
    "ext-ms-win-ntuser-touch-hittest-l1-1", "ext-ms-win-ntuser-uicontext-ext-l1-1", "ext-ms-win-ntuser-window-l1-1",
    "ext-ms-win-ntuser-windowclass-l1-1", "ext-ms-win-ntuser-windowstation-ansi-l1-1",
    "ext-ms-win-ntuser-windowstation-l1-1", "ext-ms-win-odbc-odbc32-l1-1", "ext-ms-win-ole32-bindctx-l1-1",
    "ext-ms-win-ole32-ie-ext-l1-1", "ext-ms-win-ole32-oleautomation-l1-1", "ext-ms-win-oleacc-l1-1",
    "ext-ms-win-printer-prntvpt-l1-1", "ext-ms-win-printer-winspool-core-l1-1", "ext-ms-win-printer-winspool-l1-1",
    "ext-ms-win-printer-winspool-l1-2", "ext-ms-win-profile-extender-l1-1", "ext-ms-win-ras-rasapi32-l1-1",
    "ext-ms-win-ras-rasdlg-l1-1", "ext-ms-win-ras-tapi32-l1-1", "ext-ms-win-ro-typeresolution-l1-1",
    "ext-ms-win-rtcore-gdi-devcaps-l1-1", "ext-ms-win-rtcore-gdi-object-l1-1", "ext-ms-win-rtcore-gdi-rgn-l1-1",
    "ext-ms-win-rtcore-ntuser-cursor-l1-1", "ext-ms-win-rtcore-ntuser-dc-access-l1-1",
    "ext-ms-win-rtcore-ntuser-dpi-l1-1", "ext-ms-win-rtcore-ntuser-dpi-l1-2", "ext-ms-win-rtcore-ntuser-iam-l1-1",
    "ext-ms-win-rtcore-ntuser-inputintercept-l1-1", "ext-ms-win-rtcore-ntuser-integration-l1-1",
    "ext-ms-win-rtcore-ntuser-keyboard-l1-1", "ext-ms-win-rtcore-ntuser-message-ansi-l1-1",
    "ext-ms-win-rtcore-ntuser-message-l1-1", "ext-ms-win-rtcore-ntuser-rawinput-l1-1",
    "ext-ms-win-rtcore-ntuser-synch-ext-l1-1", "ext-ms-win-rtcore-ntuser-syscolors-l1-1",
    "ext-ms-win-rtcore-ntuser-sysparams-l1-1", "ext-ms-win-rtcore-ntuser-usersecurity-l1-1",
    "ext-ms-win-rtcore-ntuser-window-ansi-l1-1", "ext-ms-win-rtcore-ntuser-window-ext-l1-1",
    "ext-ms-win-rtcore-ntuser-window-l1-1", "ext-ms-win-rtcore-ntuser-winevent-ext-l1-1",
    "ext-ms-win-rtcore-ntuser-wmpointer-l1-1", "ext-ms-win-rtcore-ole32-dragdrop-l1-1",
    "ext-ms-win-rtcore-ole32-misc-l1-1", "ext-ms-win-secur32-translatename-l1-1", "ext-ms-win-security-credui-l1-1",
    "ext-ms-win-security-cryptui-l1-1", "ext-ms-win-security-kerberos-l1-1", "ext-ms-win-security-slc-l1-1",
    "ext-ms-win-session-usertoken-l1-1", "ext-ms-win-session-winsta-l1-1", "ext-ms-win-session-wtsapi32-l1-1",
    "ext-ms-win-setupapi-classinstallers-l1-1", "ext-ms-win-setupapi-inf-l1-1", "ext-ms-win-setupapi-logging-l1-1",
    "ext-ms-win-shell-aclui-l1-1", "ext-ms-win-shell-comctl32-da-l1-1", "ext-ms-win-shell-comctl32-init-l1-1",
    "ext-ms-win-shell-comctl32-l1-1", "ext-ms-win-shell-comctl32-window-l1-1", "ext-ms-win-shell-comdlg32-l1-1",
    "ext-ms-win-shell-exports-internal-l1-1", "ext-ms-win-shell-propsys-l1-1", "ext-ms-win-shell-shdocvw-l1-1",
    "ext-ms-win-shell-shell32-l1-2", "ext-ms-win-shell-shell32-l1-3", "ext-ms-win-shell-shell32-l1-4",
    "ext-ms-win-shell-shell32-l1-5", "ext-ms-win-shell-shlwapi-l1-1", "ext-ms-win-shell-shlwapi-l1-2",
    "ext-ms-win-sxs-oleautomation-l1-1", "ext-ms-win-tsf-msctf-l1-1", "ext-ms-win-uiacore-l1-1",
    "ext-ms-win-usp10-l1-1", "ext-ms-win-uxtheme-themes-l1-1", "ext-ms-win-wevtapi-eventlog-l1-1",
    "ext-ms-win-wlan-scard-l1-1",
};

// windows_ships finds a name here by binary search, which needs the table in ascending order; a
// name added in the wrong place would be missed without any error, so the build stops instead. The
// order is by character code, where '.' comes before digits, digits before '_' and '_' before
// letters: "d3d10.dll", "d3d10_1.dll", "d3d10core.dll". The check does not see upper case letters
// that happen to keep the order, nor a name entered twice, so a new entry needs a look at both.
static_assert(std::is_sorted(std::begin(system_dlls), std::end(system_dlls)));
// The same condition for the second table. Here '-' counts too: it comes before letters and
// digits, so "api-ms-win-core-psapi-obsolete-l1-1" stands before "api-ms-win-core-psapiansi-l1-1".
// Entries carry neither the last version number nor ".dll"; a full DLL name pasted in could pass
// this check and yet would not be found, since the search key has both cut off.
static_assert(std::is_sorted(std::begin(api_set_contracts), std::end(api_set_contracts)));

// "api-ms-win-core-file-l1-2-4.dll" -> "api-ms-win-core-file-l1-2"
std::string_view api_set_contract(std::string_view name) {
    // `name` is a view passed by value, so shortening it leaves the caller's view and the
    // characters as they are. The result points into those same characters and is valid only as
    // long as they are; windows_ships uses it at once and does not keep it.
    if (name.ends_with(".dll")) name.remove_suffix(4);
    // The last dash is the one before the final version number, whatever the length of that
    // number. Exactly one number is cut, so the function takes a full DLL name, not a contract:
    // "api-ms-win-core-file-l1-2" given again would become "api-ms-win-core-file-l1", which is not
    // in the table.
    const std::size_t last_dash = name.rfind('-');
    // A name without a dash comes back whole, less its ".dll". windows_ships does not get here
    // with such a name, because both prefixes that is_api_set accepts contain dashes. For a mere
    // prefix such as "api-ms-.dll" the result is "api-ms", which matches no contract.
    return last_dash == std::string_view::npos ? name : name.substr(0, last_dash);
}

// The number in the DLL's name, then the Visual C++ version to show for it. Each number that the
// pattern in visual_cpp_runtime accepts needs a row here: a number added there alone would leave
// the year in the message empty. 140 has one row for several versions, because Visual C++ 2015 to
// 2022 share the same DLL names. The strings are built during static initialisation, so the lookup
// is meant for calls made after it.
const std::string visual_cpp_versions[][2] = {{"70", "2002"}, {"71", "2003"}, {"80", "2005"}, {"90", "2008"},
                                              {"100", "2010"}, {"110", "2012"}, {"120", "2013"},
                                              {"140", "2015-2022"}};

// Recognises a DLL of the Visual C++ runtime by its name alone and words the advice for it; the
// file is not opened. The name has to be in lower case, as the pattern is case-sensitive.
// "vcruntime140_1.dll" splits into "vcruntime", "140" and "_1" with no "d", which gives the
// 2015-2022 runtime and the CRT folder; "mfc140ud.dll" splits into "mfc", "140", "u" and "d" and
// gets the text for debug builds. Other names give nullopt.
std::optional<Redistributable> visual_cpp_runtime(const std::string& name) {
    // Static, because building a std::regex is costly beside matching with it: it is built at the
    // first call and then reused. The code below reads the groups by position: 1 is the library, 2
    // the version number, 4 the debug mark. A new capturing group put before one of them would
    // shift those numbers. The version number is required, so "atl.dll" and "msvcp_win.dll", which
    // are in system_dlls, do not match.
    static const std::regex pattern(
        "(msvcr|msvcp|vcruntime|vcomp|concrt|vccorlib|mfcm?|atl|vcamp)(70|71|80|90|100|110|120|140)"
        "(u|_1|_2|_atomic_wait|_codecvt_ids|_threads|_app)?(d)?\\.dll");
    // Built ahead of the tests because two of them return it: the one for "ucrtbased.dll" and the
    // one for a name with the debug mark. It offers neither packing nor the Redistributable, since
    // Microsoft's licence does not let debug DLLs be passed on; the only way out it names is the
    // release build.
    const Redistributable debug_build{"the debug build of the Visual C++ runtime",
                                      "which may not be given to others: package the program's release build"};
    // This name has no version number, so the pattern cannot match it and the test has to come
    // before the nullopt return below. Its release counterpart, "ucrtbase.dll", is in system_dlls
    // and gets nullopt from this function.
    if (name == "ucrtbased.dll") return debug_build;
    // Holds iterators into `name`, not copies of the parts, so `name` has to stay alive and
    // unchanged while the groups are read. That is also why the parameter is a std::string:
    // std::smatch works on its iterators and not on those of a string_view.
    std::smatch match;
    // regex_match wants the whole name to fit, where regex_search would be content with a part of
    // it: "mymsvcr120.dll" is somebody's own DLL and gives nullopt. redistributable_of then goes
    // on to the next family.
    if (!std::regex_match(name, match, pattern)) return std::nullopt;
    // Group 4 is optional, so it is the `matched` flag that tells whether the "d" was there: set
    // for "msvcp140d.dll", not set for "msvcp140_1.dll". The test stands before the advice is put
    // together, as "msvcr120d.dll" would otherwise be described as the 2013 runtime and its user
    // told to pack it.
    if (match[4].matched) return debug_build;
    // Starts empty and gets its value from the table below. It stays empty only for a number
    // without a row, and each of the eight numbers in the pattern has one.
    std::string year;
    // Each row is an array of two strings, which the structured binding names by reference, so
    // nothing is copied until a row fits. The numbers are all different, so at most one row sets
    // `year` and the loop can run to the end without a break.
    for (const auto& [number, version] : visual_cpp_versions) {
        // The group is compared as text and in full. For "msvcr110.dll" it is "110", which passes
        // over "100" and meets the row that gives "2012".
        if (match[2] == number) year = version;
    }
    // Visual Studio 2022 keeps the DLLs of 2015-2022 (VC143) under
    // %VCToolsRedistDir%, which its developer prompt sets.
    const std::string part = match[1] == "vcomp" ? "OpenMP" : match[1].str().starts_with("mfc") ? "MFC" : "CRT";
    // Only the 140 family gets an exact folder; for the older ones the text names just the
    // redistributable folder, and `part` goes unused. "vcomp140.dll" gives
    // "%VCToolsRedistDir%x64\Microsoft.VC143.OpenMP", followed by the same place as seen from
    // Visual Studio's own folder. No backslash stands before "x64" because the variable's value
    // ends in one. The variable is not expanded here: it goes into the message as it is, for the
    // user's developer prompt to resolve, and VERSION is for the user to fill in.
    const std::string folder =
        match[2] == "140" ? "%VCToolsRedistDir%x64\\Microsoft.VC143." + part + " (VC\\Redist\\MSVC\\VERSION\\x64\\Microsoft.VC143." +
                                part + " in its folder)"
                          : "its redistributable folder (VC\\Redist)";
    // The first string names the runtime and the second goes on from it with "which", so the two
    // read as one sentence; a rewording has to keep that. The text offers three ways out: packing
    // the DLL, linking statically, or relying on the installed Redistributable. The options it
    // quotes have to stay spelled as the command line accepts them. For "mfc140u.dll" the first
    // string is "the Visual C++ 2015-2022 runtime" and the folder ends in "MFC".
    return Redistributable{"the Visual C++ " + year + " runtime",
                           "which Windows does not ship: put the DLL beside the program: Visual Studio keeps it, "
                           "for shipping, in " + folder + ", where --dll-path DIR finds it and --add-found-dlls "
                           "packs it; or link the runtime statically (/MT), or have users install the Visual C++ "
                           "Redistributable and accept it with --allow-missing-dll"};
}

// Recognises the DirectX helper DLLs that come with a separate installer and not with Windows. The
// names look much like those of DLLs that Windows does ship, and the version number decides:
// "xinput1_3.dll" is found here, while "xinput1_4.dll" is in system_dlls and gives nullopt.
std::optional<Redistributable> directx_runtime(const std::string& name) {
    // The number ranges end where system_dlls begins: d3dcompiler 30 to 46 here and 47 there,
    // xinput1 1 to 3 here and 4 there, xaudio2 0 to 7 here and 8 and 9 there. A change to one side
    // needs a look at the other, or a DLL would be both shipped and redistributable, or neither.
    // The "d?" in some names lets the debug variant through as well, such as "d3dcsxd_43.dll".
    // "d3dx10.dll" has its own alternative because it has no underscore and number, which the
    // first one demands.
    static const std::regex pattern(
        "d3dx(9|10|11)_[0-9]+\\.dll|d3dx10\\.dll|d3dcompiler_(3[0-9]|4[0-6])\\.dll|d3dcsxd?_[0-9]+\\.dll|"
        "xinput1_[123]\\.dll|xaudio2_[0-7]\\.dll|x3daudiod?1_[0-9]+\\.dll|xapofxd?1_[0-9]+\\.dll|"
        "xactengine[23]_[0-9]+\\.dll");
    // No group is read afterwards, so a plain yes or no is enough and no std::smatch is needed.
    // The whole name has to fit one of the alternatives: "d3dx9_43.dll" does, "d3dx9.dll" does
    // not.
    if (!std::regex_match(name, pattern)) return std::nullopt;
    // The text is the same for every name that matches, since a single installer brings them all.
    // Unlike the Visual C++ advice it names no folder to take the DLL from and no static linking.
    return Redistributable{"the DirectX End-User Runtime (June 2010)",
                           "which Windows does not ship: put the DLL beside the program, or have users run that "
                           "runtime's installer and accept it with --allow-missing-dll"};
}

// Recognises the support DLLs that a program built with MinGW-w64's GCC needs when it is not
// linked statically. As in the other two functions, the name alone decides, in lower case, and
// nullopt means that it is none of these.
std::optional<Redistributable> mingw_runtime(const std::string& name) {
    // The number after the dash is the library's ABI version and part of the match, so
    // "libstdc++-6.dll" fits and the same library with another number does not. The three libgcc
    // names differ by the way exceptions are unwound: seh, dw2 or sjlj. The plus signs are escaped
    // because a bare '+' in a regular expression means repetition.
    static const std::regex pattern(
        "lib(gcc_s_(seh|dw2|sjlj)-1|stdc\\+\\+-6|winpthread-1|gomp-1|atomic-1|quadmath-0|ssp-0|gfortran-5)\\.dll");
    // This is the last family that redistributable_of tries, so nullopt from here becomes its own
    // answer.
    if (!std::regex_match(name, pattern)) return std::nullopt;
    // Debian 12's packages gcc-mingw-w64-x86-64-posix-runtime (and -win32-)
    // and mingw-w64-x86-64-dev; MSYS2's two 64-bit environments.
    const std::string debian_folder = name == "libwinpthread-1.dll" ? "/usr/x86_64-w64-mingw32/lib"
                                                                     : "/usr/lib/gcc/x86_64-w64-mingw32/12-posix";
    // The Debian folder depends on the DLL: "libwinpthread-1.dll" belongs to the MinGW-w64 runtime
    // and lies in "/usr/x86_64-w64-mingw32/lib", while the others belong to GCC and lie in its
    // versioned folder "12-posix". The advice puts -static first, as it does away with the DLL
    // altogether. Packing may take more than the DLL named: libstdc++, for one, normally needs
    // libgcc too, which is why the text speaks of the DLLs it needs.
    return Redistributable{"the MinGW-w64 GCC runtime",
                           "which Windows does not ship: link the program with -static, or pack the DLL: --dll-path "
                           "DIR finds it with the DLLs it needs and --add-found-dlls packs them, DIR being " +
                               debian_folder + " on Debian 12 (12-win32 for the win32 thread model), "
                               "C:\\msys64\\mingw64\\bin or C:\\msys64\\ucrt64\\bin in MSYS2"};
}

}  // namespace

// Goes by the two prefixes alone and does not look at the table, so a true result says what kind
// of name it is, not that Windows has it: "api-ms-nothing-l1-1-0.dll" is an API set here, and
// windows_ships still answers false for it. The prefixes are compared in lower case.
bool is_api_set(std::string_view name) { return name.starts_with("api-ms-") || name.starts_with("ext-ms-"); }

// Expects the name in lower case and with its extension, as nothing is converted here:
// "KERNEL32.dll" and "kernel32" both give false, as does an empty name. False means only that the
// name is in neither table; what else it may be is for redistributable_of to tell.
bool windows_ships(std::string_view name) {
    // The two kinds of names are kept in different forms, API sets as contracts and DLLs as full
    // names, so the kind has to be known before the search. An API set that is not in its table
    // ends here with false and is not looked for among the DLLs.
    if (is_api_set(name)) {
        // "api-ms-win-crt-runtime-l1-1-0.dll" is cut to "api-ms-win-crt-runtime-l1-1", which is in
        // the table, so the answer is true. The cut number has no say: the same name ending in
        // "-9.dll" would give true as well. A contract with another number before the last one,
        // "-l1-2-0.dll" here, is a different entry and has to be listed itself.
        return std::binary_search(std::begin(api_set_contracts), std::end(api_set_contracts), api_set_contract(name));
    }
    // The full name is compared, extension included, because not every entry ends in ".dll":
    // "winspool.drv", "bthprops.cpl" and "hhctrl.ocx" are there too. An exact match also keeps
    // versions apart: "mfc42.dll" is shipped, "mfc140.dll" is not.
    return std::binary_search(std::begin(system_dlls), std::end(system_dlls), name);
}

// Tries the three families in turn and returns the first description found. No name fits two of
// the patterns, so the order affects only the work done, not the result. windows_ships is not
// asked, but none of the names in system_dlls fits a pattern either, so a shipped DLL gives
// nullopt here. nullopt therefore does not mean that a DLL is missing from Windows, only that
// there is no advice for it.
std::optional<Redistributable> redistributable_of(std::string_view name) {
    // One copy serves all three functions, which take a std::string for the regular expressions.
    // It lives until the return, so the match results that point into it stay valid; the
    // descriptions returned are strings of their own.
    const std::string text(name);
    // The condition is whether the optional holds a value, not what the value says. A debug DLL
    // counts as found too, so "msvcr120d.dll" ends the search here with its own text.
    if (auto found = visual_cpp_runtime(text)) return found;
    // Reached only for names that are not of the Visual C++ runtime, such as "d3dx9_43.dll", which
    // is found here.
    if (auto found = directx_runtime(text)) return found;
    // Returned as it is, with or without a value: "libgomp-1.dll" gets the MinGW-w64 text, and a
    // DLL known to none of the three, such as a program's own "plugin.dll", gives nullopt.
    return mingw_runtime(text);
}

}  // namespace zorvex
