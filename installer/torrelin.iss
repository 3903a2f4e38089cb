; Torrelin installer (Inno Setup 6). Built by the Windows workflow in installer/README.md from the
; deployed program folder; nothing here runs on the Linux development machines.
;
; The self-updater starts the installer with
;   /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /NOCANCEL
; so every page below must work without questions, and a running Torrelin is closed through
; the Restart Manager (CloseApplications) before its files are replaced.

; The version comes from the CMake project: the build folder's version.iss, or /DAppVersion
; and /DAppBuild on the command line.
#ifndef AppVersion
  #include "..\build-win\installer\version.iss"
#endif
#ifndef AppBuild
  #define AppBuild "0"
#endif
#ifndef SourceDir
  #define SourceDir "..\build-win\deploy"
#endif

[Setup]
AppId={{6B1E3C52-3F0C-4E0B-9A7E-2D54C1A7F3B1}
AppName=Torrelin
AppVersion={#AppVersion}
AppVerName=Torrelin {#AppVersion}
AppPublisher=Torrelin
VersionInfoVersion={#AppVersion}.{#AppBuild}
DefaultDirName={autopf}\Torrelin
DefaultGroupName=Torrelin
DisableProgramGroupPage=yes
; Per-user install: the program, its updates and its autostart entry need no elevation.
PrivilegesRequired=lowest
PrivilegesRequiredOverridesAllowed=dialog
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
OutputBaseFilename=TorrelinSetup-{#AppVersion}
Compression=lzma2/max
SolidCompression=yes
WizardStyle=modern
SetupIconFile=..\assets\icons\torrelin.ico
UninstallDisplayIcon={app}\Torrelin.exe
CloseApplications=yes
CloseApplicationsFilter=*.exe
RestartApplications=no
MinVersion=10.0

[Languages]
Name: "russian"; MessagesFile: "compiler:Languages\Russian.isl"

[Tasks]
Name: "desktopicon"; Description: "{cm:CreateDesktopIcon}"; GroupDescription: "{cm:AdditionalIcons}"

[Files]
; The program with its Qt runtime, as windeployqt left it.
Source: "{#SourceDir}\*"; DestDir: "{app}"; Excludes: "core\*"; Flags: ignoreversion recursesubdirs createallsubdirs
; The proxy core beside the program, in "core" (core\xray.exe). It is not built here; the workflow
; puts a verified copy into the deploy folder.
Source: "{#SourceDir}\core\*"; DestDir: "{app}\core"; Flags: ignoreversion recursesubdirs createallsubdirs

[Icons]
Name: "{group}\Torrelin"; Filename: "{app}\Torrelin.exe"
Name: "{autodesktop}\Torrelin"; Filename: "{app}\Torrelin.exe"; Tasks: desktopicon

[Registry]
; torrelin:// links open the program, which hands them to a running copy.
Root: HKCU; Subkey: "Software\Classes\torrelin"; ValueType: string; ValueName: ""; ValueData: "URL:Torrelin"; Flags: uninsdeletekey
Root: HKCU; Subkey: "Software\Classes\torrelin"; ValueType: string; ValueName: "URL Protocol"; ValueData: ""
Root: HKCU; Subkey: "Software\Classes\torrelin\DefaultIcon"; ValueType: string; ValueName: ""; ValueData: """{app}\Torrelin.exe"",0"
Root: HKCU; Subkey: "Software\Classes\torrelin\shell\open\command"; ValueType: string; ValueName: ""; ValueData: """{app}\Torrelin.exe"" ""%1"""
; The autostart value the program writes is removed with it.
Root: HKCU; Subkey: "Software\Microsoft\Windows\CurrentVersion\Run"; ValueType: none; ValueName: "Torrelin"; Flags: uninsdeletevalue dontcreatekey

[Run]
; After a silent update the program comes back on its own and shows the update toast.
Filename: "{app}\Torrelin.exe"; Parameters: "--updated"; Flags: nowait; Check: WizardSilent
Filename: "{app}\Torrelin.exe"; Description: "{cm:LaunchProgram,Torrelin}"; Flags: nowait postinstall skipifsilent

[UninstallRun]
; Nothing to stop: the program gives the system proxy back when it is closed (CloseApplications).
