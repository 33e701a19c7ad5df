# Runs one ExtendScript file in Illustrator through its COM automation object and prints what the
# script returns. -Data, when given and not empty, is handed to the script as its only argument.
param(
  [Parameter(Mandatory = $true)][string]$Script,
  [string]$Data
)
$ErrorActionPreference = 'Stop'
$utf8 = New-Object System.Text.UTF8Encoding($false)
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8

$illustrator = New-Object -ComObject Illustrator.Application
if ($Data) {
  $result = $illustrator.DoJavaScriptFile($Script, @($Data))
} else {
  $result = $illustrator.DoJavaScriptFile($Script)
}
Write-Output $result
