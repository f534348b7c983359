; The Windows installer, made by tools/windows-package.sh with makensis
; (Debian's nsis) from a staged program folder. Definitions it passes:
;   VERSION    the program's version ("1.03")
;   PUBLISHER  who publishes it (packaging/CMakeLists.txt, CPACK_PACKAGE_VENDOR)
;   ARCH       win64 or win32
;   OUTFILE    the installer's path
;   MARK       the installer's mark beside the programs (core/UserFiles.h,
;              InstallMarkName): the programs keep the user's files in
;              %APPDATA%\rq604, not beside themselves
;   FILES      the generated list of File commands (the staged folder)
;   UNFILES    the generated list of what the uninstaller removes
;   GUI        defined when the program W_rq604.exe is in the folder
; The staged folder holds the documentation too (README.md and docs\), and
; beside W_rq604.exe Qt's Czech catalog in translations\.
; /S installs and uninstalls silently.
Unicode true
SetCompressor /SOLID lzma
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\rq604"
!define MENU "$SMPROGRAMS\RQ-604"

Name "RQ-604 ${VERSION}"
OutFile "${OUTFILE}"
!if ${ARCH} == win64
InstallDir "$PROGRAMFILES64\RQ-604"
!else
InstallDir "$PROGRAMFILES32\RQ-604"
!endif
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1029 "ProductName" "RQ-604"
VIAddVersionKey /LANG=1029 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1029 "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=1029 "FileDescription" "Instalace servisního nástroje RQ-604"
VIAddVersionKey /LANG=1029 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1029 "ProductVersion" "${VERSION}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Czech"

!macro Machine
  SetShellVarContext all
!if ${ARCH} == win64
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Tato instalace je pro 64bitová Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
!endif
!macroend

Function .onInit
  !insertmacro Machine
FunctionEnd

Function un.onInit
  !insertmacro Machine
FunctionEnd

Section "RQ-604"
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  FileOpen $0 "$INSTDIR\${MARK}" w
  FileWrite $0 "RQ-604 ${VERSION}: instalováno. Nastavení a záznamy uživatele jsou v %APPDATA%\rq604.$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\odinstalovat.exe"

  CreateDirectory "${MENU}"
!ifdef GUI
  CreateShortcut "${MENU}\RQ-604 – nastavení modulu.lnk" "$INSTDIR\W_rq604.exe"
!endif
  ; A console in the command-line tool's folder, its help shown.
  CreateShortcut "${MENU}\RQ-604 – příkazový řádek (rq604ctl).lnk" "$SYSDIR\cmd.exe" '/k rq604ctl.exe --help' "$SYSDIR\cmd.exe"
  CreateShortcut "${MENU}\RQ-604 – dokumentace.lnk" "$INSTDIR\docs"
  CreateShortcut "${MENU}\Odinstalovat RQ-604.lnk" "$INSTDIR\odinstalovat.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "RQ-604 – servisní nástroj"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\odinstalovat.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\odinstalovat.exe" /S'
!ifdef GUI
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\W_rq604.exe"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; What was installed, and nothing else: the user's settings and records in
; %APPDATA%\rq604 stay, and so does a file of the user's in the folder (the
; folder is removed only when empty).
Section "Uninstall"
  !include "${UNFILES}"
  Delete "$INSTDIR\${MARK}"
  Delete "$INSTDIR\odinstalovat.exe"
  RMDir "$INSTDIR"
!ifdef GUI
  Delete "${MENU}\RQ-604 – nastavení modulu.lnk"
!endif
  Delete "${MENU}\RQ-604 – příkazový řádek (rq604ctl).lnk"
  Delete "${MENU}\RQ-604 – dokumentace.lnk"
  Delete "${MENU}\Odinstalovat RQ-604.lnk"
  RMDir "${MENU}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
