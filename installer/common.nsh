; Shared parts of the server and workstation installers.
; Expects VERSION (e.g. 1.0.0) and OUTFILE from the makensis command line, and TARGET_AMD64 for
; the 64-bit build's installers; see CMakeLists.txt.

!ifndef VERSION
  !error "VERSION not defined: pass -DVERSION=x.y.z to makensis"
!endif
!ifndef OUTFILE
  !error "OUTFILE not defined: pass -DOUTFILE=path/setup.exe to makensis"
!endif

; The shipped installers are 32-bit and pack the 32-bit programs. The 64-bit build makes x64
; installers of its own programs (TARGET_AMD64), which run where 32-bit code cannot; they
; install into the 64-bit Program Files and system folder.
!ifdef TARGET_AMD64
  Target amd64-unicode
  !define ORVANE_PROGRAMFILES "$PROGRAMFILES64"
!else
  Unicode true
  !define ORVANE_PROGRAMFILES "$PROGRAMFILES"
!endif
ManifestDPIAware true
; Both write into Program Files and HKLM, and the server adds a firewall rule.
RequestExecutionLevel admin
SetCompressor /SOLID lzma
OutFile "${OUTFILE}"
ShowInstDetails show
BrandingText "Orvane ${VERSION}"
ShowUninstDetails show

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

!define ORVANE_PUBLISHER "ORVANE"
!define ORVANE_UNINSTALL_ROOT "Software\Microsoft\Windows\CurrentVersion\Uninstall"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${ORVANE_PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${ORVANE_PUBLISHER}"

; Refuses to go on while a window of class CLASS exists (the program is running and holds its
; files open). Interactive runs may retry after closing it; a silent run ends with error level 2.
!macro ORVANE_REQUIRE_CLOSED CLASS WHAT
  ; Labels are local to the function, and each installer inserts this once per function.
  orvane_check_running:
    FindWindow $0 "${CLASS}"
    StrCmp $0 0 orvane_not_running
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${WHAT} is running. Close it, then choose Retry." /SD IDCANCEL IDRETRY orvane_check_running
    SetErrorLevel 2
    Quit
  orvane_not_running:
!macroend

; The Add/Remove Programs entry of product KEY, whose uninstaller is $INSTDIR\uninstall.exe.
!macro ORVANE_WRITE_UNINSTALL_ENTRY KEY DISPLAYNAME ICON
  WriteRegStr HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "DisplayName" "${DISPLAYNAME}"
  WriteRegStr HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "Publisher" "${ORVANE_PUBLISHER}"
  WriteRegStr HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "DisplayIcon" "${ICON}"
  WriteRegStr HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${ORVANE_UNINSTALL_ROOT}\${KEY}" "EstimatedSize" "$0"
!macroend
