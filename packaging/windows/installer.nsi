; The Windows installer of Quillbox: a per-user install (no administrator rights) of the deployed
; folder into %LOCALAPPDATA%\Programs\Quillbox, with a Start-menu entry and an entry in the user's
; list of installed programs. makensis -DVERSION=… -DSOURCE=<deployed folder> -DOUTFILE=… installer.nsi
; The uninstaller stops the background program, removes its autostart (the Run entry and the
; scheduled task) and the program files; the settings stay unless /PURGE is given (or the box is
; ticked), so a new install finds the pairing and the shared folders again.

; A 64-bit installer for 64-bit programs (and Wine without its 32-bit half runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "Quillbox"
!define PUBLISHER "Pellomar"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillbox"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define TASK "Quillbox Background"

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillbox"
BrandingText "${PUBLISHER}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm un.PurgePage un.PurgePageLeave
UninstPage instfiles

Var PurgeBox
Var Purge

; Asks a running background program to end as at the end of the session (its hidden window hears
; WM_ENDSESSION and it finishes its work), then ends what is still running of it.
!macro StopBackgroundProgram
    FindWindow $0 "QuillboxSessionEnd" ""
    ${If} $0 <> 0
        System::Call 'user32::SendMessageTimeoutW(p $0, i 0x16, p 1, p 0, i 2, i 5000, *p .r1)'
        Sleep 1000
    ${EndIf}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM quillbox_service.exe'
    Pop $0
    ; The window, when the folder has one.
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM quillbox.exe'
    Pop $0
!macroend

Section "Install"
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    ; An update: the running program holds its files.
    !insertmacro StopBackgroundProgram
    File /r "${SOURCE}\*.*"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    ; The window where the folder has one, else the background program with its tray menu.
    ${If} ${FileExists} "$INSTDIR\quillbox.exe"
        CreateShortCut "$SMPROGRAMS\Quillbox.lnk" "$INSTDIR\quillbox.exe" "" "$INSTDIR\quillbox.exe" 0
    ${Else}
        CreateShortCut "$SMPROGRAMS\Quillbox.lnk" "$INSTDIR\quillbox_service.exe" "" "$INSTDIR\quillbox_service.exe" 0
    ${EndIf}

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillbox_service.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
    StrCpy $Purge 0
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/PURGE" $1
    ${IfNot} ${Errors}
        StrCpy $Purge 1
    ${EndIf}
FunctionEnd

Function un.PurgePage
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateCheckbox} 0 0 100% 12u "Also remove the settings (the pairing and the shared folders)"
    Pop $PurgeBox
    ${If} $Purge = 1
        ${NSD_Check} $PurgeBox
    ${EndIf}
    nsDialogs::Show
FunctionEnd

Function un.PurgePageLeave
    ${NSD_GetState} $PurgeBox $Purge
    ${If} $Purge = ${BST_CHECKED}
        StrCpy $Purge 1
    ${Else}
        StrCpy $Purge 0
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    ; The autostart first, so nothing starts the program again while its files go.
    DeleteRegValue HKCU "${RUN_KEY}" "Quillbox"
    nsExec::Exec '"$SYSDIR\schtasks.exe" /delete /tn "${TASK}" /f'
    Pop $0
    !insertmacro StopBackgroundProgram

    Delete "$SMPROGRAMS\Quillbox.lnk"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\tls"
    RMDir /r "$INSTDIR\imageformats"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\networkinformation"
    RMDir /r "$INSTDIR\qml"
    Delete "$INSTDIR\*.exe"
    Delete "$INSTDIR\*.dll"
    Delete "$INSTDIR\qt.conf"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    ${If} $Purge = 1
        RMDir /r "$APPDATA\com.quillbox\quillbox_agent"
        RMDir "$APPDATA\com.quillbox"
        RMDir /r "$LOCALAPPDATA\Quillbox"
        RMDir /r "$LOCALAPPDATA\Pellomar\thumbnails"
        RMDir "$LOCALAPPDATA\Pellomar"
    ${EndIf}
SectionEnd
