; Installer of a client workstation: orvanetcpip.dll, clientconf.exe (the client setup
; dialog), orvanecall.exe (a command-line host program), an uninstaller, a Start-menu entry
; for clientconf, an Add/Remove Programs entry, and optionally the developer files.
;
;   makensis -DVERSION=1.0.0 -DCLIENT_DLL=... -DCLIENTCONF_EXE=... -DORVANECALL_EXE=...
;            -DCLIENT_HEADER=... -DIMPLIB_MINGW=... -DIMPLIB_MSVC=... -DSAMPLE_HOST=...
;            [-DCLIENT_DLL64=... -DIMPLIB64_MINGW=... -DIMPLIB64_MSVC=...]
;            -DOUTFILE=... workstation.nsi
;
; With the 64-bit library (CLIENT_DLL64) the installer offers it for 64-bit host applications
; on 64-bit Windows: component "Library for 64-bit host applications", /X64 on the command
; line. It goes into the 64-bit system folder (System32 as 64-bit programs see it), where the
; DLL search of 64-bit hosts finds it, and into x64\ of the install folder; the 32-bit one stays
; in the 32-bit system folder. The developer files then hold both libraries and both sets of
; import libraries.
;
; Host applications load orvanetcpip.dll by name. Besides the copy in the install folder
; (which orvanecall.exe loads), the DLL goes into the 32-bit system folder, where the
; Windows DLL search finds it for every 32-bit host; a host that ships its own copy beside
; itself still gets that one, since the application's folder is searched first. The system
; copy is counted in the shared-DLL register and replaced only by the same or a newer version.
; A system copy that is not this product's (another vendor's file of that name, or a newer
; version of this product) is never replaced: the installation stops before it changes anything,
; with a message (silent installs: error level 3).
; The client configuration ORVANETCPIP.INI (Windows folder, written by clientconf) is neither
; shipped nor removed.

!ifndef CLIENT_DLL | CLIENTCONF_EXE | ORVANECALL_EXE | CLIENT_HEADER | IMPLIB_MINGW | IMPLIB_MSVC | SAMPLE_HOST
  !error "pass CLIENT_DLL, CLIENTCONF_EXE, ORVANECALL_EXE, CLIENT_HEADER, IMPLIB_MINGW, IMPLIB_MSVC and SAMPLE_HOST to makensis"
!endif
!ifdef CLIENT_DLL64
  !ifndef IMPLIB64_MINGW | IMPLIB64_MSVC
    !error "with CLIENT_DLL64 pass IMPLIB64_MINGW and IMPLIB64_MSVC too"
  !endif
!endif

!include "common.nsh"

!define PRODUCT "Orvane Workstation"
!define UNINSTALL_KEY "OrvaneWorkstation"
!define SETUP_SHORTCUT "Orvane Client Setup"
; The product name in the library's version resource (client/orvanetcpip.rc).
!define LIBRARY_PRODUCT "Orvane for TCP/IP"
; The version in the DLL's own version resource decides over an installed system copy; an
; equal version is replaced too, so a reinstall repairs a damaged copy.
!define LIBRARY_INSTALL_EQUAL_VERSION
!include "Library.nsh"
!include "x64.nsh"

Name "${PRODUCT} ${VERSION}"
InstallDir "${ORVANE_PROGRAMFILES}\${PRODUCT}"
InstallDirRegKey HKLM "${ORVANE_UNINSTALL_ROOT}\${UNINSTALL_KEY}" "InstallLocation"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"

; Set when this product is installed already, so that the shared-DLL count of the system copy
; is raised once per installation, not once per upgrade.
Var AlreadyInstalled
!ifdef CLIENT_DLL64
; The same for the 64-bit system copy: set when this installation has it already.
Var AlreadyInstalled64
!endif

!include "MUI2.nsh"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\clientconf.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run the client setup now (server name or address)"
!insertmacro MUI_PAGE_WELCOME
!ifdef CLIENT_DLL64
  !define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckSystemLibrary64
!endif
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Client library and tools" SecClient
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=orvanetcpip.dll" "${CLIENT_DLL}"
  File "/oname=clientconf.exe" "${CLIENTCONF_EXE}"
  File "/oname=orvanecall.exe" "${ORVANECALL_EXE}"
  ; A copy in use by a running host is replaced at the next restart.
  !insertmacro InstallLib DLL $AlreadyInstalled REBOOT_NOTPROTECTED "${CLIENT_DLL}" "$SYSDIR\orvanetcpip.dll" "$SYSDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${SETUP_SHORTCUT}.lnk" "$INSTDIR\clientconf.exe"

  !insertmacro ORVANE_WRITE_UNINSTALL_ENTRY "${UNINSTALL_KEY}" "${PRODUCT}" "$INSTDIR\clientconf.exe,0"
SectionEnd

!ifdef CLIENT_DLL64
Section /o "Library for 64-bit host applications" SecClient64
  SetOutPath "$INSTDIR\x64"
  File "/oname=orvanetcpip.dll" "${CLIENT_DLL64}"
  ; Into the 64-bit system folder, counted in the 64-bit view of the shared-DLL register.
  !define LIBRARY_X64
  !insertmacro InstallLib DLL $AlreadyInstalled64 REBOOT_NOTPROTECTED "${CLIENT_DLL64}" "$SYSDIR\orvanetcpip.dll" "$SYSDIR"
  !undef LIBRARY_X64
SectionEnd
!endif

Section /o "Developer files" SecDeveloper
  SetOutPath "$INSTDIR\sdk\include"
  File "/oname=orvanetcpip.h" "${CLIENT_HEADER}"
  SetOutPath "$INSTDIR\sdk\sample"
  File "/oname=host.c" "${SAMPLE_HOST}"
  SetOutPath "$INSTDIR\sdk\lib"
  File "/oname=liborvanetcpip.dll.a" "${IMPLIB_MINGW}"
  File "/oname=orvanetcpip.lib" "${IMPLIB_MSVC}"
  SetOutPath "$INSTDIR\sdk\bin"
  File "/oname=orvanetcpip.dll" "${CLIENT_DLL}"
!ifdef CLIENT_DLL64
  ; The 64-bit files, on every Windows: a 32-bit PC may well build 64-bit hosts.
  SetOutPath "$INSTDIR\sdk\lib\x64"
  File "/oname=liborvanetcpip.dll.a" "${IMPLIB64_MINGW}"
  File "/oname=orvanetcpip.lib" "${IMPLIB64_MSVC}"
  SetOutPath "$INSTDIR\sdk\bin\x64"
  File "/oname=orvanetcpip.dll" "${CLIENT_DLL64}"
!endif
  ; The size in Add/Remove Programs includes these files.
  !insertmacro ORVANE_WRITE_UNINSTALL_ENTRY "${UNINSTALL_KEY}" "${PRODUCT}" "$INSTDIR\clientconf.exe,0"
SectionEnd

; A text of the version resource of FILE (U.S. English, Unicode: the block this product writes)
; into OUT; empty when the file has no such text.
!macro ORVANE_VERSION_TEXT FILE NAME OUT
  StrCpy ${OUT} ""
  System::Call 'version::GetFileVersionInfoSize(t "${FILE}", *i .r8) i .r7'
  ${If} $7 > 0
    System::Alloc $7
    Pop $9
    System::Call 'version::GetFileVersionInfo(t "${FILE}", i 0, i r7, p r9) i .r8'
    ${If} $8 <> 0
      System::Call 'version::VerQueryValue(p r9, t "\StringFileInfo\040904B0\${NAME}", *p .r7, *i .r8) i .r6'
      ${If} $6 <> 0
      ${AndIf} $8 > 0
        System::Call '*$7(&t${NSIS_MAX_STRLEN} .s)'
        Pop ${OUT}
      ${EndIf}
    ${EndIf}
    System::Free $9
  ${EndIf}
!macroend

; Stops the installation when the system folder holds an orvanetcpip.dll that this installer
; must not replace. A copy without any version text is a damaged one of this product when the
; product is installed, and is repaired; otherwise it is someone else's. PATH is the system copy,
; BUILT the library this installer would put there, ALREADY set when this installation has it.
!macro ORVANE_CHECK_SYSTEM_LIBRARY PATH BUILT ALREADY
  StrCpy $R0 "${PATH}"
  ${If} ${FileExists} $R0
    !insertmacro ORVANE_VERSION_TEXT $R0 "CompanyName" $R1
    !insertmacro ORVANE_VERSION_TEXT $R0 "ProductName" $R2
    StrCpy $R7 0
    ${If} $R1 == ""
    ${AndIf} $R2 == ""
    ${AndIf} ${ALREADY} == 1
      StrCpy $R7 2
    ${EndIf}
    ${If} $R7 == 0
      ${If} $R1 != "${ORVANE_PUBLISHER}"
      ${OrIf} $R2 != "${LIBRARY_PRODUCT}"
        MessageBox MB_OK|MB_ICONSTOP "$R0 belongs to another product (company $\"$R1$\", product $\"$R2$\").$\r$\n$\r$\nSetup stops without changing anything: host applications may need that file. Remove or rename it first if it is not needed." /SD IDOK
        SetErrorLevel 3
        Quit
      ${EndIf}
      ; This product's: a newer version than this installer's stays, and so does this installer.
      GetDLLVersionLocal "${BUILT}" $R3 $R4
      GetDLLVersion $R0 $R5 $R6
      ${If} $R5 U> $R3
        StrCpy $R7 1
      ${ElseIf} $R5 == $R3
      ${AndIf} $R6 U> $R4
        StrCpy $R7 1
      ${EndIf}
      ${If} $R7 == 1
        MessageBox MB_OK|MB_ICONSTOP "$R0 is from a newer version of ${LIBRARY_PRODUCT} than this setup (${VERSION}).$\r$\n$\r$\nSetup stops without changing anything." /SD IDOK
        SetErrorLevel 3
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

Function CheckSystemLibrary
  !insertmacro ORVANE_CHECK_SYSTEM_LIBRARY "$SYSDIR\orvanetcpip.dll" "${CLIENT_DLL}" $AlreadyInstalled
FunctionEnd

!ifdef CLIENT_DLL64
; The same for the 64-bit system folder, when the 64-bit library is to be installed: before
; anything is installed, after the components page (or at once in a silent run).
Function CheckSystemLibrary64
  ${IfNot} ${SectionIsSelected} ${SecClient64}
    Return
  ${EndIf}
  ${DisableX64FSRedirection}
  !insertmacro ORVANE_CHECK_SYSTEM_LIBRARY "$SYSDIR\orvanetcpip.dll" "${CLIENT_DLL64}" $AlreadyInstalled64
  ${EnableX64FSRedirection}
FunctionEnd
!endif

Function .onInit
  ; /DEVELOPER: include the developer files (for silent installs; the components page
  ; offers them otherwise).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DEVELOPER" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDeveloper} ${SF_SELECTED}
  ${EndIf}
!ifdef CLIENT_DLL64
  ; /X64: the library for 64-bit hosts, which only 64-bit Windows can run; an upgrade of an
  ; installation that has it replaces it.
  StrCpy $AlreadyInstalled64 ""
  ${If} ${RunningX64}
    ClearErrors
    ${GetOptions} $0 "/X64" $1
    ${IfNot} ${Errors}
      SectionSetFlags ${SecClient64} ${SF_SELECTED}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\x64\orvanetcpip.dll"
      SectionSetFlags ${SecClient64} ${SF_SELECTED}
      StrCpy $AlreadyInstalled64 1
    ${EndIf}
  ${Else}
    SectionSetFlags ${SecClient64} ${SF_RO}
    SectionSetText ${SecClient64} ""
  ${EndIf}
!endif
  ; An upgrade of an installation that has them replaces them, rather than leaving old ones.
  ${If} ${FileExists} "$INSTDIR\sdk\include\orvanetcpip.h"
    SectionSetFlags ${SecDeveloper} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ReadRegStr $AlreadyInstalled HKLM "${ORVANE_UNINSTALL_ROOT}\${UNINSTALL_KEY}" "InstallLocation"
  ${If} ${Errors}
    StrCpy $AlreadyInstalled ""
  ${Else}
    StrCpy $AlreadyInstalled 1
  ${EndIf}
  Call CheckSystemLibrary
!ifdef CLIENT_DLL64
  ${If} ${Silent}
    Call CheckSystemLibrary64
  ${EndIf}
!endif
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecClient} "orvanetcpip.dll (also into the system folder for host applications), the client setup clientconf.exe and the command-line host orvanecall.exe."
!ifdef CLIENT_DLL64
  !insertmacro MUI_DESCRIPTION_TEXT ${SecClient64} "orvanetcpip.dll for 64-bit host applications, into the 64-bit system folder."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDeveloper} "For building host applications: the C header orvanetcpip.h (sdk\include), a sample host (sdk\sample), the import libraries for MinGW and Microsoft's linker (sdk\lib, 64-bit in sdk\lib\x64) and both libraries (sdk\bin, sdk\bin\x64)."
!else
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDeveloper} "For building host applications: the C header orvanetcpip.h (sdk\include), a sample host (sdk\sample), the import libraries for MinGW and Microsoft's linker (sdk\lib) and the library (sdk\bin)."
!endif
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${SETUP_SHORTCUT}.lnk"
  ; Lowers the shared-DLL count and removes the system copy when no installation needs it.
  !insertmacro UnInstallLib DLL SHARED REBOOT_NOTPROTECTED "$SYSDIR\orvanetcpip.dll"
!ifdef CLIENT_DLL64
  ${If} ${FileExists} "$INSTDIR\x64\orvanetcpip.dll"
    !define LIBRARY_X64
    !insertmacro UnInstallLib DLL SHARED REBOOT_NOTPROTECTED "$SYSDIR\orvanetcpip.dll"
    !undef LIBRARY_X64
    Delete "$INSTDIR\x64\orvanetcpip.dll"
    RMDir "$INSTDIR\x64"
  ${EndIf}
!endif
  Delete "$INSTDIR\orvanetcpip.dll"
  Delete "$INSTDIR\clientconf.exe"
  Delete "$INSTDIR\orvanecall.exe"
  Delete "$INSTDIR\sdk\include\orvanetcpip.h"
  Delete "$INSTDIR\sdk\lib\liborvanetcpip.dll.a"
  Delete "$INSTDIR\sdk\lib\orvanetcpip.lib"
  Delete "$INSTDIR\sdk\lib\x64\liborvanetcpip.dll.a"
  Delete "$INSTDIR\sdk\lib\x64\orvanetcpip.lib"
  Delete "$INSTDIR\sdk\bin\orvanetcpip.dll"
  Delete "$INSTDIR\sdk\bin\x64\orvanetcpip.dll"
  Delete "$INSTDIR\sdk\sample\host.c"
  RMDir "$INSTDIR\sdk\include"
  RMDir "$INSTDIR\sdk\sample"
  RMDir "$INSTDIR\sdk\lib\x64"
  RMDir "$INSTDIR\sdk\lib"
  RMDir "$INSTDIR\sdk\bin\x64"
  RMDir "$INSTDIR\sdk\bin"
  RMDir "$INSTDIR\sdk"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${ORVANE_UNINSTALL_ROOT}\${UNINSTALL_KEY}"
SectionEnd
