; Torvalen's installer for 64-bit Windows, built by tools/package.sh windows:
;   makensis -DVERSION=0.1.0 -DSTAGE=DIR -DFILES=files.nsh -DICON=torvalen.ico
;            -DSIZE_KB=N -DOUTFILE=setup.exe torvalen.nsi
; STAGE is the game's folder as the zip holds it; FILES defines the macros
; InstallFiles and RemoveFiles, one line per file of STAGE, so the
; uninstaller removes exactly what was installed and nothing a player put
; beside it.
;
; A game is installed for every user of the machine, in Program Files, as
; players expect; it stays within its one folder, with one Start-menu entry
; and its uninstaller registered in Add or Remove Programs. /S installs and
; uninstalls silently; /D=FOLDER (last on the command line) picks the folder.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Torvalen"

Name "Torvalen"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Torvalen"
; A second install goes where the first one went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Torvalen ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Torvalen"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Torvalen ${VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "2026 Torvalen developers (MIT licence)"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\torvalen.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the default; Windows set to Japanese gets Japanese.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

; Shortcuts for all users, and the 64-bit registry (the installer itself is
; a 64-bit program, so this only says so).
Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut starts the game in its folder (the current $OUTDIR).
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\Torvalen.lnk" "$INSTDIR\torvalen.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Torvalen"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Torvalen developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\torvalen.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Torvalen.lnk"
  !insertmacro RemoveFiles
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a player's own files keep the folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
