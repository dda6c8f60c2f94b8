; The Windows installer, built by scripts/package-windows.sh with makensis:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DDIST=dir -DICON=file.ico
;            -DLICENSE=file -DFILES=install.nsh -DUNFILES=uninstall.nsh -DOUTFILE=setup.exe installer.nsi
; FILES and UNFILES list the package's files one by one, so that the
; uninstaller removes what was installed and nothing else: settings live
; outside the program folder and stay.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestSupportedOS Win10
ManifestDPIAware true
ManifestLongPathAware true

!include MUI2.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sonaro"
!define FOLDER_VERB_KEY "Software\Classes\Directory\shell\Sonaro"

Name "ソナロ ${VERSION}"
OutFile "${OUTFILE}"
; Per user: no administrator rights, nothing outside the user's profile.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Sonaro"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\sonaro.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductName" "ソナロ (Sonaro)"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileDescription" "ソナロ セットアップ"
VIAddVersionKey /LANG=${LANG_JAPANESE} "LegalCopyright" "Copyright © 2026-2027 ソナロの開発者。GPL-3.0-or-later"

Section "ソナロ" sec_program
  SectionIn RO
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\ソナロ.lnk" "$INSTDIR\sonaro.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "ソナロ"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "ソナロの開発者"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sonaro.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ; An earlier install may have had the folder entry; this one adds it
  ; only when its section is chosen.
  DeleteRegKey HKCU "${FOLDER_VERB_KEY}"
SectionEnd

Section "フォルダの右クリックメニューに「ソナロで検査」" sec_folder_verb
  WriteRegStr HKCU "${FOLDER_VERB_KEY}" "" "ソナロで検査"
  WriteRegStr HKCU "${FOLDER_VERB_KEY}" "Icon" "$INSTDIR\sonaro.exe,0"
  WriteRegStr HKCU "${FOLDER_VERB_KEY}\command" "" '"$INSTDIR\sonaro.exe" "%1"'
SectionEnd

Section "Uninstall"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; Left in place when it holds anything the installer did not put there.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\ソナロ.lnk"
  DeleteRegKey HKCU "${FOLDER_VERB_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
