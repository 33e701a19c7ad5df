# Puts a shortcut on the user's desktop that sends the current dieline from Illustrator without
# opening a window, then installs the Illustrator menu script (InstallMenu.ps1).
$ErrorActionPreference = 'Stop'
$utf8 = New-Object System.Text.UTF8Encoding($false)
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8
$bridge = Join-Path $env:LOCALAPPDATA 'Pliantora/IllustratorBridge'

$shell = New-Object -ComObject WScript.Shell
$desktop = $shell.SpecialFolders.Item('Desktop')
$shortcut = $shell.CreateShortcut((Join-Path $desktop '发送刀模到 Pliantora.lnk'))
$shortcut.TargetPath = Join-Path $env:SystemRoot 'System32/WindowsPowerShell/v1.0/powershell.exe'
$runBridge = Join-Path $bridge 'RunBridge.ps1'
$sendScript = Join-Path $bridge 'SendToPliantora.jsx'
# Both paths quoted, so a user name with spaces still reaches PowerShell as one argument each.
$shortcut.Arguments = '-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File "' + $runBridge + '" -Script "' + $sendScript + '"'
$shortcut.WindowStyle = 7
$shortcut.Save()

try {
  & (Join-Path $bridge 'InstallMenu.ps1')
} catch {
  Write-Output '桌面发送快捷方式已创建。Illustrator 菜单脚本安装需要管理员权限，可对 InstallMenu.ps1 使用管理员运行；也可用 文件 > 脚本 > 其他脚本 运行 SendToPliantora.jsx。'
}
