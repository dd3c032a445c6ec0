; The Windows installer: the application under Program Files with a Start-menu entry, the VST3 bundle
; where hosts look for it (Common Files\VST3), and an uninstaller registered with Windows. Both run
; silently with /S. Built by the Windows build (makensis -DVERSION=... -DDIST=... -DOUTFILE=...).

!ifndef VERSION | DIST | OUTFILE
  !error "VERSION, DIST and OUTFILE must be defined"
!endif

Unicode true
; A 64-bit installer for a 64-bit program: it needs no 32-bit subsystem (nor a 32-bit Wine to test it).
Target amd64-unicode
SetCompressor /SOLID lzma
; A window larger than the payload, so the second, identical copy of the program packs to almost nothing.
SetCompressorDictSize 64
!include "x64.nsh"
!include "MUI2.nsh"

!define PRODUCT "Tolvo"
!define COMPANY "Tolvo Instruments"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Tolvo Instruments"

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all

  SetOutPath "$INSTDIR"
  File "${DIST}\Tolvo.exe"
  File "${DIST}\Tolvo_dev.exe"
  File "${DIST}\tolvo-render.exe"
  File "${DIST}\tolvo-match.exe"

  SetOutPath "$COMMONFILES64\VST3\Tolvo.vst3\Contents\x86_64-win"
  File "${DIST}\Tolvo.vst3\Contents\x86_64-win\Tolvo.vst3"

  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Tolvo.exe"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tolvo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes exactly what the installer wrote; the user's settings under %APPDATA%\Tolvo stay.
Section "Uninstall"
  SetShellVarContext all

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  Delete "$COMMONFILES64\VST3\Tolvo.vst3\Contents\x86_64-win\Tolvo.vst3"
  RMDir "$COMMONFILES64\VST3\Tolvo.vst3\Contents\x86_64-win"
  RMDir "$COMMONFILES64\VST3\Tolvo.vst3\Contents"
  RMDir "$COMMONFILES64\VST3\Tolvo.vst3"

  Delete "$INSTDIR\Tolvo.exe"
  Delete "$INSTDIR\Tolvo_dev.exe"
  Delete "$INSTDIR\tolvo-render.exe"
  Delete "$INSTDIR\tolvo-match.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${PRODUCT}"
SectionEnd
