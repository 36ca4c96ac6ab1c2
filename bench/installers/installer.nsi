; The peer installer of bench/installers: the same steps as Brunelaque.exe /S makes, under
; makensis. The generated lists (LISTS) name the payload's files and folders:
;   install.nsh    SetOutPath and File lines, folder by folder
;   uninstall.nsh  Delete lines for every file, then RMDir for every folder, deepest first
;   makensis -DCOMPRESSOR=zlib|lzma -DSOLID=0|1 -DLISTS=dir -DOUTFILE=path installer.nsi
Unicode true
; The 64-bit stub: this machine's kernel runs no 32-bit code, so neither does its Wine.
Target amd64-unicode
!if ${SOLID} == 1
  SetCompressor /SOLID ${COMPRESSOR}
!else
  SetCompressor ${COMPRESSOR}
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brunelaque"
!define HOST_PROGRAM "C:\program files\zub\zub.exe"

Name "Brunelaque"
OutFile "${OUTFILE}"
InstallDir "C:\Program files\ZUB\Brunelaque"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

Section
  !include "${LISTS}\install.nsh"
  SetOutPath "$INSTDIR"
  SetShellVarContext current
  CreateDirectory "$SMPROGRAMS\ZUB"
  CreateShortcut "$SMPROGRAMS\ZUB\ZUB.lnk" "${HOST_PROGRAM}"
  CreateShortcut "$DESKTOP\ZUB.lnk" "${HOST_PROGRAM}"
  WriteUninstaller "$INSTDIR\Desinstaller.exe"
  ; The entry where Windows lists 32-bit programs, as Brunelaque.exe writes it.
  SetRegView 32
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Brunelaque"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brunelaque"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Desinstaller.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Desinstaller.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstaller.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section Uninstall
  !include "${LISTS}\uninstall.nsh"
  Delete "$INSTDIR\Desinstaller.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  SetShellVarContext current
  Delete "$SMPROGRAMS\ZUB\ZUB.lnk"
  RMDir "$SMPROGRAMS\ZUB"
  Delete "$DESKTOP\ZUB.lnk"
  SetRegView 32
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
