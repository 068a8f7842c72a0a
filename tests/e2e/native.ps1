# native.ps1 FOLDER: the checks that only a real Windows can give, run by CI's Windows jobs on
# a build's artifact after windows.cmd (which has put playercmd.exe in C:\Tools). Each recipe
# of the manual is taken from the README into FOLDER\recipes, and is judged by what a
# stand-in player received. Exits 0 when every check passed.
param([Parameter(Mandatory = $true)][string]$Folder)
$ErrorActionPreference = 'Stop'
$Folder = (Resolve-Path $Folder).Path
$recipes = Join-Path $Folder 'recipes'
$withPlayer = Join-Path $Folder 'tools\with_player.exe'
$failed = 0

function Judge([string]$Name, [string]$Player, [int]$LingerMs, [string]$CommandLine) {
    $expected = (Get-Content (Join-Path $recipes "$Name.expected") -TotalCount 1).Trim()
    Push-Location $recipes
    try { & $Player $expected $LingerMs $CommandLine | Write-Host; $code = $LASTEXITCODE } finally { Pop-Location }
    if ($code -ne 0) { Write-Host "FAIL: $Name"; $script:failed = 1 } else { Write-Host "passed: $Name" }
}

# The player as winamp.exe: the process that the tasklist and Get-Process recipes look for.
$named = Join-Path $env:TEMP 'playercmd-native'
New-Item -ItemType Directory -Force $named | Out-Null
Copy-Item $withPlayer (Join-Path $named 'winamp.exe') -Force
$winamp = Join-Path $named 'winamp.exe'
Judge 'tasklist' $winamp 0 'cmd /c tasklist.bat'
Judge 'running' $winamp 0 'powershell -NoProfile -ExecutionPolicy Bypass -File running.ps1'

# AutoHotkey v2 runs the first hotkey's Run line, as the key would.
$ahk = Get-ChildItem "$env:ProgramFiles\AutoHotkey" -Recurse -Filter 'AutoHotkey*.exe' -ErrorAction SilentlyContinue |
    Where-Object { $_.FullName -match '\\v2\\' } | Select-Object -First 1
if ($ahk) { Judge 'hotkey' $withPlayer 10000 "`"$($ahk.FullName)`" /ErrorStdOut hotkey.ahk" }
else { Write-Host 'FAIL: AutoHotkey v2 is not installed'; $failed = 1 }

# certutil's hash of the release zip, as the manual has it, against SHA256SUMS.
$dist = Join-Path $Folder 'dist'
$zip = Get-ChildItem $dist -Filter 'playercmd-*-win32.zip' | Select-Object -First 1
$version = $zip.Name -replace '^playercmd-(.*)-win32\.zip$', '$1'
$line = (Get-Content (Join-Path $recipes 'checksum.cmd') -TotalCount 1).Replace('VERSION', $version)
Push-Location $dist
$said = cmd /c $line
Pop-Location
$hash = ($said | Where-Object { $_ -match '^[0-9a-fA-F ]{64,}$' } | Select-Object -First 1) -replace ' ', ''
$listed = ((Get-Content (Join-Path $dist 'SHA256SUMS')) | Where-Object { $_ -like "*  $($zip.Name)" }) -replace ' .*', ''
if ($hash -and $hash.ToLower() -eq $listed) { Write-Host 'passed: checksum' }
else { Write-Host "FAIL: checksum: certutil said '$said', SHA256SUMS lists '$listed'"; $failed = 1 }

# The limit the manual states: a playercmd of lower integrity than the player delivers nothing,
# and still exits 0. Only meaningful where this job runs elevated.
$groups = whoami /groups
if ($groups -match 'High Mandatory Level') {
    $low = Join-Path $named 'low.cmd'
    Set-Content $low "@whoami /groups | find `"Medium Mandatory Level`" >`"$named\low-level.txt`"`r`n@`"C:\Tools\playercmd.exe`" 40045`r`n@echo %errorlevel%>`"$named\low-exit.txt`""
    Remove-Item "$named\low-exit.txt", "$named\low-level.txt" -ErrorAction SilentlyContinue
    & $withPlayer none 8000 "runas /trustlevel:0x20000 `"cmd /c $low`"" | Write-Host
    $code = $LASTEXITCODE
    Start-Sleep -Seconds 2
    $exit = (Get-Content "$named\low-exit.txt" -ErrorAction SilentlyContinue | Select-Object -First 1)
    $level = (Get-Content "$named\low-level.txt" -ErrorAction SilentlyContinue | Select-Object -First 1)
    if ($code -eq 0 -and "$exit".Trim() -eq '0' -and $level) { Write-Host 'passed: integrity' }
    else { Write-Host "FAIL: integrity: player judged $code, playercmd exited '$exit', level '$level'"; $failed = 1 }
} else {
    Write-Host 'skipped: integrity (this job does not run elevated)'
}

if ($failed) { Write-Host 'native.ps1: FAILED' } else { Write-Host 'native.ps1: every check passed' }
exit $failed
