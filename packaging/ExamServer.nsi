; The exam server's installer: the program in Program Files, its settings,
; roster and records in a data folder under ProgramData that only the
; service's account (LOCAL SERVICE), Administrators and SYSTEM may open, the
; Windows service (automatic start, restarted on failure), and the firewall
; rule for the workstations' port. Every command it runs is appended, with
; its exit code, to install.log in the data folder.
;
;   makensis -DVERSION=1.0.0 -DSERVER_EXE=exam-server.exe -DREADME=README.md
;            -DGUIDE=DEPLOYMENT.md -DOUT_FILE=ExamServer-1.0.0-setup.exe ExamServer.nsi
;
; Silent:  setup.exe /S /ROSTER=roster.csv [/PORT=19730] [/ADDRESS=0.0.0.0]
; Exit code 0 when installed and started; 2 when the roster or the port was
; refused (nothing is installed then) or the service could not be set up.
; The uninstaller stops and removes the service and the rule and keeps the
; data folder: it holds the exam's records.

Unicode true
Target x86-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
SetDateSave off
XPStyle on

!define PRODUCT_NAME "考试登录服务器"
!define SERVICE_NAME "exam-server"
!define FIREWALL_RULE "exam-server"
!define INSTALL_DIR_NAME "ExamServer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ExamServer"
!define UNINSTALLER "Uninstall.exe"
!define EXIT_REFUSED 2
!define DEFAULT_PORT 19730
!define DEFAULT_ADDRESS "0.0.0.0"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${INSTALL_DIR_NAME}"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include x64.nsh

Var Roster
Var Port
Var Address
Var DataDir
Var RosterField
Var PortField
Var Command  ; for RunLogged
Var ExitCode
Var CheckOutput

!define MUI_ABORTWARNING

Page custom SettingsPageShow SettingsPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"
!include "${__FILEDIR__}/ExamServer-texts.nsh"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT_NAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" ""

; Runs $Command, waits for it, and appends it with its exit code to
; install.log. Out: $ExitCode, and what it printed in $CheckOutput.
!macro RUN_LOGGED_BODY
  Push $0
  nsExec::ExecToStack $Command
  Pop $ExitCode
  Pop $CheckOutput
  FileOpen $0 "$DataDir\install.log" a
  ${If} $0 != ""
    FileSeek $0 0 END
    FileWrite $0 "$Command -> $ExitCode$\r$\n"
    FileClose $0
  ${EndIf}
  Pop $0
!macroend
Function RunLogged
  !insertmacro RUN_LOGGED_BODY
FunctionEnd
Function un.RunLogged
  !insertmacro RUN_LOGGED_BODY
FunctionEnd

; A decimal port from 1 to 65535: the firewall rule needs a real one.
; In: $Port. Out: 1 or 0 on the stack.
Function IsUsablePort
  Push $0
  Push $1
  StrCpy $0 1
  StrLen $1 $Port
  ${If} $1 < 1
  ${OrIf} $1 > 5
    StrCpy $0 0
  ${Else}
    StrCpy $1 $Port 1
    ${If} $1 == "0"
      StrCpy $0 0
    ${EndIf}
    StrCpy $1 0
    ${Do}
      Push $2
      StrCpy $2 $Port 1 $1
      ${If} $2 == ""
        Pop $2
        ${ExitDo}
      ${EndIf}
      ; A character is a digit when it reads back as the number it makes.
      Push $3
      IntOp $3 $2 + 0
      ${If} "$3" S!= "$2"
        StrCpy $0 0
      ${EndIf}
      Pop $3
      Pop $2
      IntOp $1 $1 + 1
    ${Loop}
    ${If} $0 == 1
    ${AndIf} $Port > 65535
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; The roster and the address as the server itself reads them: the program
; is unpacked to the installer's temporary folder and asked to --check.
; Out: "" when usable, else the message, on the stack.
Function CheckSettings
  Push $0
  ${IfNot} ${FileExists} "$Roster"
  ${OrIf} $Roster == ""
    StrCpy $0 "$(RosterMissing)"
    Exch $0
    Return
  ${EndIf}
  Call IsUsablePort
  Pop $0
  ${If} $0 == 0
    StrCpy $0 "$(PortInvalid)"
    Exch $0
    Return
  ${EndIf}
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=exam-server.exe" "${SERVER_EXE}"
  nsExec::ExecToStack '"$PLUGINSDIR\exam-server.exe" --check --roster "$Roster" --listen $Address:$Port --board off'
  Pop $0
  Pop $CheckOutput
  ${If} $0 != 0
    StrCpy $0 "$(RosterRefused)"
  ${Else}
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

Function .onInit
  SetShellVarContext all
  ${If} ${RunningX64}
    SetRegView 64
  ${Else}
    MessageBox MB_ICONSTOP "$(Need64Bit)" /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Quit
  ${EndIf}
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "$(NeedAdmin)" /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Quit
  ${EndIf}
  StrCpy $DataDir "$APPDATA\${INSTALL_DIR_NAME}"

  StrCpy $Roster ""
  StrCpy $Port "${DEFAULT_PORT}"
  StrCpy $Address "${DEFAULT_ADDRESS}"
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ROSTER=" $R1
  ${IfNot} ${Errors}
    StrCpy $Roster $R1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/PORT=" $R1
  ${IfNot} ${Errors}
    StrCpy $Port $R1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/ADDRESS=" $R1
  ${IfNot} ${Errors}
    StrCpy $Address $R1
  ${EndIf}

  ${If} ${Silent}
    Call CheckSettings
    Pop $R2
    ${If} $R2 != ""
      ; Nothing has been written yet; a deployment script sees the exit code.
      SetErrorLevel ${EXIT_REFUSED}
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SettingsPageShow
  !insertmacro MUI_HEADER_TEXT "$(SettingsTitle)" "$(SettingsSubtitle)"
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 36u "$(SettingsIntro)"
  Pop $0
  ${NSD_CreateLabel} 0 44u 60u 12u "$(RosterLabel)"
  Pop $0
  ${NSD_CreateFileRequest} 64u 42u 170u 13u "$Roster"
  Pop $RosterField
  ${NSD_CreateBrowseButton} 238u 41u 50u 15u "$(Browse)"
  Pop $0
  ${NSD_OnClick} $0 OnBrowseRoster
  ${NSD_CreateLabel} 0 66u 60u 12u "$(PortLabel)"
  Pop $0
  ${NSD_CreateNumber} 64u 64u 50u 13u "$Port"
  Pop $PortField
  ${NSD_CreateLabel} 0 88u 100% 36u "$(SettingsHint)"
  Pop $0
  nsDialogs::Show
FunctionEnd

Function OnBrowseRoster
  Pop $0
  ${NSD_GetText} $RosterField $1
  nsDialogs::SelectFileDialog open "$1" "CSV (*.csv)|*.csv|*.*|*.*"
  Pop $1
  ${If} $1 != ""
    ${NSD_SetText} $RosterField $1
  ${EndIf}
FunctionEnd

Function SettingsPageLeave
  ${NSD_GetText} $RosterField $Roster
  ${NSD_GetText} $PortField $Port
  Call CheckSettings
  Pop $0
  ${If} $0 != ""
    MessageBox MB_ICONEXCLAMATION "$0$\r$\n$\r$\n$CheckOutput"
    Abort
  ${EndIf}
FunctionEnd

Section "-Server"
  ; An earlier installation's service runs the program being replaced.
  StrCpy $Command '"$SYSDIR\sc.exe" stop ${SERVICE_NAME}'
  nsExec::ExecToStack $Command
  Pop $0
  Pop $0
  Call WaitForServiceStopped

  SetOutPath "$INSTDIR"
  File "/oname=exam-server.exe" "${SERVER_EXE}"
  File "/oname=README.md" "${README}"
  File "/oname=DEPLOYMENT.md" "${GUIDE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The data folder: settings, roster, audit logs, attendance, tokens and
  ; the service's console file. Its permissions are set before anything of
  ; the exam goes into it, and not inherited from ProgramData, which every
  ; user may read.
  CreateDirectory "$DataDir"
  StrCpy $Command '"$SYSDIR\icacls.exe" "$DataDir" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-19:(OI)(CI)M'
  Call RunLogged
  ${If} $ExitCode != 0
    DetailPrint "$(AclFailed)"
  ${EndIf}

  ClearErrors
  CopyFiles /SILENT "$Roster" "$DataDir\roster.csv"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "$(RosterCopyFailed)" /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Abort
  ${EndIf}
  ; The installer's settings replace an earlier file, which is kept beside it.
  ${If} ${FileExists} "$DataDir\exam-server.conf"
    Delete "$DataDir\exam-server.conf.previous"
    Rename "$DataDir\exam-server.conf" "$DataDir\exam-server.conf.previous"
  ${EndIf}
  FileOpen $1 "$DataDir\exam-server.conf" w
  FileWrite $1 "# Settings of the exam server's Windows service, written by its installer.$\r$\n"
  FileWrite $1 "# One $\"name = value$\" a line, names as in exam-server.exe --help without$\r$\n"
  FileWrite $1 "# the dashes. Restart the service between sittings after a change:$\r$\n"
  FileWrite $1 "#   sc.exe stop ${SERVICE_NAME}   then   sc.exe start ${SERVICE_NAME}$\r$\n"
  FileWrite $1 "# The session stays unset: each sitting gets the date and half-day it starts in.$\r$\n"
  FileWrite $1 "roster = $DataDir\roster.csv$\r$\n"
  FileWrite $1 "listen = $Address:$Port$\r$\n"
  FileClose $1

  ; The service: automatic start, as LOCAL SERVICE, restarted after a
  ; failure; it works in the data folder, where its settings are.
  ; An earlier installation's service is changed, not deleted and made
  ; again: a deleted service stays until every handle to it is closed. Where
  ; sc.exe cannot change it (Wine's), it is made again.
  StrCpy $1 'binPath= "\"$INSTDIR\exam-server.exe\" --service --config \"$DataDir\exam-server.conf\"" start= auto obj= "NT AUTHORITY\LocalService" DisplayName= "Exam login server"'
  StrCpy $3 1 ; made anew
  nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE_NAME}'
  Pop $0
  Pop $2
  ${If} $0 == 0
    StrCpy $Command '"$SYSDIR\sc.exe" config ${SERVICE_NAME} $1'
    Call RunLogged
    ${If} $ExitCode == 0
      StrCpy $3 0
    ${Else}
      StrCpy $Command '"$SYSDIR\sc.exe" delete ${SERVICE_NAME}'
      Call RunLogged
    ${EndIf}
  ${EndIf}
  ${If} $3 == 1
    StrCpy $Command '"$SYSDIR\sc.exe" create ${SERVICE_NAME} $1'
    Call RunLogged
  ${EndIf}
  ${If} $ExitCode != 0
    MessageBox MB_ICONSTOP "$(ServiceFailed)" /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Abort
  ${EndIf}
  StrCpy $Command '"$SYSDIR\sc.exe" failure ${SERVICE_NAME} reset= 86400 actions= restart/5000/restart/5000/restart/30000'
  Call RunLogged
  StrCpy $Command '"$SYSDIR\sc.exe" description ${SERVICE_NAME} "$(ServiceDescription)"'
  Call RunLogged

  StrCpy $Command '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Call RunLogged
  StrCpy $Command '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow protocol=TCP localport=$Port'
  Call RunLogged
  ${If} $ExitCode != 0
    DetailPrint "$(FirewallFailed)"
  ${EndIf}

  StrCpy $Command '"$SYSDIR\sc.exe" start ${SERVICE_NAME}'
  Call RunLogged

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\exam-server.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Stopping writes the attendance; a long sitting's takes a moment.
!macro WAIT_FOR_SERVICE_STOPPED_BODY
  Push $0
  Push $1
  Push $2
  StrCpy $2 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE_NAME}'
    Pop $0
    Pop $1
    ; Not installed (1060) or stopped.
    ${If} $0 != 0
      ${ExitDo}
    ${EndIf}
    Push $1
    Push "STOPPED"
    Call ${UN}StrContains
    Pop $0
    ${If} $0 == 1
      ${ExitDo}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 600
      ${ExitDo}
    ${EndIf}
    Sleep 100
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
!macroend

; Stack in: text, part. Out: 1 when the text holds the part, else 0.
!macro STR_CONTAINS_BODY
  Exch $1 ; part
  Exch
  Exch $0 ; text
  Push $2
  Push $3
  Push $4
  StrLen $2 $1
  StrCpy $3 0
  StrCpy $4 0
  ${Do}
    Push $5
    StrCpy $5 $0 $2 $3
    ${If} $5 == ""
      Pop $5
      ${ExitDo}
    ${EndIf}
    ${If} $5 == $1
      StrCpy $4 1
      Pop $5
      ${ExitDo}
    ${EndIf}
    Pop $5
    IntOp $3 $3 + 1
  ${Loop}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
!macroend

!define UN ""
Function StrContains
  !insertmacro STR_CONTAINS_BODY
FunctionEnd
Function WaitForServiceStopped
  !insertmacro WAIT_FOR_SERVICE_STOPPED_BODY
FunctionEnd
!undef UN
!define UN "un."
Function un.StrContains
  !insertmacro STR_CONTAINS_BODY
FunctionEnd
Function un.WaitForServiceStopped
  !insertmacro WAIT_FOR_SERVICE_STOPPED_BODY
FunctionEnd
!undef UN

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "$(UninstallNeedAdmin)" /SD IDOK
    SetErrorLevel ${EXIT_REFUSED}
    Quit
  ${EndIf}
  StrCpy $DataDir "$APPDATA\${INSTALL_DIR_NAME}"
FunctionEnd

Section "Uninstall"
  ; Stopping the service writes the sitting's attendance into the data folder.
  StrCpy $Command '"$SYSDIR\sc.exe" stop ${SERVICE_NAME}'
  Call un.RunLogged
  Call un.WaitForServiceStopped
  StrCpy $Command '"$SYSDIR\sc.exe" delete ${SERVICE_NAME}'
  Call un.RunLogged
  StrCpy $Command '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}"'
  Call un.RunLogged

  Delete "$INSTDIR\exam-server.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\DEPLOYMENT.md"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not /r: files someone else put there stay. The data folder stays whole.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
