# Copies the export script into the script folders of every Illustrator under the programs folder,
# so that Illustrator lists it in its script menu.
$ErrorActionPreference = 'Stop'
$bridge = Join-Path $env:LOCALAPPDATA 'Pliantora/IllustratorBridge'
$adobe = Join-Path $env:ProgramFiles 'Adobe'
$source = Join-Path $bridge 'SendToPliantora.jsx'

$count = 0
foreach ($install in Get-ChildItem -LiteralPath $adobe -Directory | Where-Object { $_.Name -like 'Adobe Illustrator*' }) {
  $presets = Join-Path $install.FullName 'Presets'
  # One folder per installed language set; a version without them contributes nothing.
  foreach ($language in Get-ChildItem -LiteralPath $presets -Directory -ErrorAction SilentlyContinue) {
    foreach ($name in @('Scripts', '脚本')) {
      $folder = Join-Path $language.FullName $name
      if (Test-Path -LiteralPath $folder -PathType Container) {
        Copy-Item -LiteralPath $source -Destination (Join-Path $folder 'Send to Pliantora.jsx') -Force
        $count++
      }
    }
  }
}
if ($count -eq 0) {
  throw '未找到 Illustrator 脚本目录，可使用桌面快捷方式发送'
}
Write-Host '安装完成。重启 Illustrator 后，在 文件 > 脚本 中选择 Send to Pliantora。'
