; Installer of the server PC: orvaneserver.exe and its help file orvanenet.html, its
; uninstaller, a Start-menu entry, an Add/Remove Programs entry, an inbound firewall rule for
; TCP port 7109 and, when chosen (a check box, or /AUTOSTART for silent installs), a start of
; the server whenever a user logs on (the machine's Run key), or instead (a check box, or
; /SERVICE) the Windows service OrvaneServer, which serves with nobody logged on.
;
;   makensis -DVERSION=1.0.0 -DSERVER_EXE=.../orvaneserver.exe -DSERVER_HELP=.../orvanenet.html
;            -DSERVER_WINDOW_CLASS=<the main window's class> -DOUTFILE=.../setup.exe server.nsi
;   (the build reads the class name from server/window/resources/window_class.h)
;
; The server keeps its state in files it creates itself, none of which the installer ships:
; ORVANESRV.INI in the Windows directory, and beside the program its log (orvaneserver.LOG)
; and the simulated box's memory (ORVANEBOX.DAT). Installing over an existing installation
; replaces only the program and the uninstaller, so settings, log and box memory survive an
; upgrade. The uninstaller keeps the log and the box memory unless asked to remove them.

!ifndef SERVER_EXE | SERVER_HELP
  !error "pass SERVER_EXE (orvaneserver.exe) and SERVER_HELP (orvanenet.html) to makensis"
!endif
!ifndef SERVER_WINDOW_CLASS
  !error "pass SERVER_WINDOW_CLASS (the server's main window class) to makensis"
!endif
; The firewall is configured through netsh from the system folder, by full path; a test build
; may point this at a program that records its arguments.
!ifndef NETSH
  !define NETSH "$SYSDIR\netsh.exe"
!endif

!include "common.nsh"

!define PRODUCT "Orvane Server"
!define UNINSTALL_KEY "OrvaneServer"
!define FIREWALL_RULE "Orvane Server (TCP 7109)"
; The workstations' search for servers: UDP datagrams to port 7109.
!define FIREWALL_SEARCH_RULE "Orvane Server (UDP 7109)"
!define LOG_FILE "orvaneserver.LOG"
!define BOX_MEMORY_FILE "ORVANEBOX.DAT"
; A 32-bit installer writes this under WOW6432Node on 64-bit Windows, whose logon runs that key
; as well.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Orvane Server"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\OrvaneServer"

Name "${PRODUCT} ${VERSION}"
InstallDir "${ORVANE_PROGRAMFILES}\${PRODUCT}"
; An upgrade goes into the folder of the installation it replaces (unless /D= says otherwise).
InstallDirRegKey HKLM "${ORVANE_UNINSTALL_ROOT}\${UNINSTALL_KEY}" "InstallLocation"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"

!include "MUI2.nsh"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "The server's log and the box memory are kept unless you select them here. Its settings (ORVANESRV.INI in the Windows folder) are always kept."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${PRODUCT}" SecServer
  SectionIn RO
  ; A service installed before holds its program open: the new program stops and removes it
  ; first (from a copy of its own, whatever version installed it); SecService installs it again.
  ClearErrors
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
    InitPluginsDir
    File "/oname=$PLUGINSDIR\orvaneserver.exe" "${SERVER_EXE}"
    DetailPrint "Stopping the service OrvaneServer"
    ; /keepsessions: the users still logged in keep their sessions, which the new program's
    ; service restores when it comes back with SecService (ORVANESESSIONS.DAT).
    nsExec::ExecToLog '"$PLUGINSDIR\orvaneserver.exe" /uninstall /silent /keepsessions'
    Pop $0
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "/oname=orvaneserver.exe" "${SERVER_EXE}"
  File "/oname=orvanenet.html" "${SERVER_HELP}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The working folder of the shortcut is $INSTDIR, the current output path.
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\orvaneserver.exe"

  !insertmacro ORVANE_WRITE_UNINSTALL_ENTRY "${UNINSTALL_KEY}" "${PRODUCT}" "$INSTDIR\orvaneserver.exe,0"

  ; Workstations connect to TCP 7109. The rule admits inbound connections for this program
  ; only. Any rule of the same name is deleted first, so a reinstall, also into another
  ; folder, leaves exactly one rule. The results are ignored: a system without this firewall
  ; (or without netsh) still gets a working server.
  DetailPrint "Adding the firewall rule $\"${FIREWALL_RULE}$\""
  nsExec::Exec '"${NETSH}" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  nsExec::Exec '"${NETSH}" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=TCP localport=7109 program="$INSTDIR\orvaneserver.exe" enable=yes'
  Pop $0
  ; The search from the workstations' setup tool comes to UDP 7109; a rule names one protocol.
  DetailPrint "Adding the firewall rule $\"${FIREWALL_SEARCH_RULE}$\""
  nsExec::Exec '"${NETSH}" advfirewall firewall delete rule name="${FIREWALL_SEARCH_RULE}"'
  Pop $0
  nsExec::Exec '"${NETSH}" advfirewall firewall add rule name="${FIREWALL_SEARCH_RULE}" dir=in action=allow protocol=UDP localport=7109 program="$INSTDIR\orvaneserver.exe" enable=yes'
  Pop $0
SectionEnd

; For a PC that must serve without anyone at it: with automatic logon (docs/install.md), the
; server is back after a power cut.
Section /o "Start the server when a user logs on" SecAutostart
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\orvaneserver.exe"'
SectionEnd

; Serving with nobody logged on (docs/install.md): the program as the Windows service
; OrvaneServer, installed and started; the start at logon is then not written.
Section /o "Run the server as a Windows service" SecService
  DetailPrint "Installing the service OrvaneServer"
  nsExec::ExecToLog '"$INSTDIR\orvaneserver.exe" /install'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "The service OrvaneServer could not be installed or started (error $0); see the installation details." /SD IDOK
    SetErrorLevel 3
  ${EndIf}
SectionEnd

Section "-Autostart off"
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
  ${OrIf} ${SectionIsSelected} ${SecService}
    DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd

Function .onInit
  ; The running server holds orvaneserver.exe open; replacing it would fail half-way.
  !insertmacro ORVANE_REQUIRE_CLOSED "${SERVER_WINDOW_CLASS}" "${PRODUCT}"
  ; /AUTOSTART: start the server at every logon (for silent installs; the components page
  ; offers it otherwise). An upgrade keeps an existing start entry unless it is unchecked.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAutostart} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ReadRegStr $1 HKLM "${RUN_KEY}" "${RUN_VALUE}"
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAutostart} ${SF_SELECTED}
  ${EndIf}
  ; /SERVICE: the Windows service instead of the start at logon. An upgrade keeps a service
  ; that is installed.
  ClearErrors
  ${GetOptions} $0 "/SERVICE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecService} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ReadRegStr $1 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
    SectionSetFlags ${SecService} ${SF_SELECTED}
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecService}
    SectionSetFlags ${SecAutostart} 0
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecServer} "The server orvaneserver.exe, its help, a Start-menu entry and the firewall rules for TCP and UDP port 7109."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} "Starts the server whenever a user logs on to this PC (the machine's Run key)."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecService} "Runs the server as the Windows service OrvaneServer, which serves from the PC's start with nobody logged on; the program's window then shows the service. Replaces the start at logon."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "un.${PRODUCT}" SecUnServer
  SectionIn RO
  DetailPrint "Removing the firewall rule $\"${FIREWALL_RULE}$\""
  nsExec::Exec '"${NETSH}" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Pop $0
  DetailPrint "Removing the firewall rule $\"${FIREWALL_SEARCH_RULE}$\""
  nsExec::Exec '"${NETSH}" advfirewall firewall delete rule name="${FIREWALL_SEARCH_RULE}"'
  Pop $0

  ClearErrors
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
    DetailPrint "Stopping and removing the service OrvaneServer"
    ; /silent: the uninstall was confirmed already; the users still logged in are cleared and the
    ; program says so in the details.
    nsExec::ExecToLog '"$INSTDIR\orvaneserver.exe" /uninstall /silent'
    Pop $0
  ${EndIf}

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  Delete "$INSTDIR\orvaneserver.exe"
  Delete "$INSTDIR\orvanenet.html"
  ; The kept sessions go with the program, also when no service cleared them.
  Delete "$INSTDIR\ORVANESESSIONS.DAT"
  Delete "$INSTDIR\ORVANESESSIONS.DAT.old"
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${ORVANE_UNINSTALL_ROOT}\${UNINSTALL_KEY}"
SectionEnd

; Only these named files: the folder may have been chosen by the user and hold others (a
; device driver DLL, say), which stay, and their folder with them.
Section /o "un.Log file and box memory" SecUnData
  Delete "$INSTDIR\${LOG_FILE}"
  Delete "$INSTDIR\${BOX_MEMORY_FILE}"
  ; Left behind only when a save of the box memory was interrupted.
  Delete "$INSTDIR\${BOX_MEMORY_FILE}.tmp"
SectionEnd

Section "-un.Folder"
  ; Removed only when empty, so a kept log or box memory keeps its folder.
  RMDir "$INSTDIR"
SectionEnd

Function un.onInit
  !insertmacro ORVANE_REQUIRE_CLOSED "${SERVER_WINDOW_CLASS}" "${PRODUCT}"
  ; /PURGE: remove the log and the box memory too (for silent uninstalls).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecUnData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnServer} "The program and its help, its Start-menu entry, its start at logon or its service and the firewall rules."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnData} "The log file ${LOG_FILE} and the box memory ${BOX_MEMORY_FILE} beside the program."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
