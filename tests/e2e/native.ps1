# native.ps1 FOLDER: the checks that only a real Windows can give, run by CI's Windows jobs on
# a build's artifact after windows.cmd (which has put playercmd.exe in C:\Tools). Each recipe
# of the manual is taken from the README into FOLDER\recipes, and is judged by what a
# stand-in player received. Exits 0 when every check passed, 1 when one failed.
# Every exit code is compared with 0, so that a crash's negative NTSTATUS fails too.
# On a pass it prints, in order:
#   this job runs as ACCOUNT, at integrity level High, with EnableLUA=1 (1: UAC on, and UIPI ...)
#   with_player's line, then "passed: tasklist", "passed: running", "passed: hotkey"
#   passed: checksum
#   the Medium child's probe reports: level=0x2000 window=found send=refused error=5
#   passed: integrity probe, then with_player's line and "passed: integrity"
#   native.ps1: every check passed
param([Parameter(Mandatory = $true)][string]$Folder)
$ErrorActionPreference = 'Stop'
$Folder = (Resolve-Path $Folder).Path
$recipes = Join-Path $Folder 'recipes'
$withPlayer = Join-Path $Folder 'tools\with_player.exe'
$failed = 0
# Who runs this job, and at which integrity level, before anything else: the integrity rule
# below needs High.
$account = whoami
$level = (whoami /groups | Select-String 'Mandatory Label\\(\w+) Mandatory Level' |
    ForEach-Object { $_.Matches[0].Groups[1].Value } | Select-Object -First 1)
# With UAC off (EnableLUA 0) every program of an administrator runs at High, and a message
# delivered across "levels" would say nothing of UIPI.
$uac = (Get-ItemProperty 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System' -ErrorAction SilentlyContinue).EnableLUA
Write-Host "this job runs as $account, at integrity level $level, with EnableLUA=$uac (1: UAC on, and UIPI between levels)"

# The judge waits this long for the first message: PowerShell, AutoHotkey's Run and a shortcut
# start playercmd.exe, a GUI program, and return without waiting for it. Under Arm's emulation a
# program's first start is translated before it runs: a pass waits only for its message, so the
# figure costs nothing where the message comes.
$linger = 30000

function Judge([string]$Name, [string]$Player, [string]$CommandLine) {
    $expected = (Get-Content (Join-Path $recipes "$Name.expected") -TotalCount 1).Trim()
    Push-Location $recipes
    try { & $Player $expected $linger $CommandLine | Write-Host; $code = $LASTEXITCODE } finally { Pop-Location }
    if ($code -ne 0) { Write-Host "FAIL: $Name, judged with exit code $code"; $script:failed = 1 } else { Write-Host "passed: $Name" }
}

# The player as winamp.exe: the process that the tasklist and Get-Process recipes look for.
$named = Join-Path $env:TEMP 'playercmd-native'
New-Item -ItemType Directory -Force $named | Out-Null
Copy-Item $withPlayer (Join-Path $named 'winamp.exe') -Force
$winamp = Join-Path $named 'winamp.exe'
Judge 'tasklist' $winamp 'cmd /c tasklist.bat'
# Windows PowerShell, the one a user has, runs the manual's PowerShell lines. Started below
# PowerShell 7, it would inherit its module path and load its modules, which it cannot: it gets
# the machine's own module path, as a user's would have.
$modulePath = $env:PSModulePath
$env:PSModulePath = [Environment]::GetEnvironmentVariable('PSModulePath', 'Machine')
try { Judge 'running' $winamp 'powershell -NoProfile -ExecutionPolicy Bypass -File running.ps1' }
finally { $env:PSModulePath = $modulePath }

# AutoHotkey v2 runs the first hotkey's Run line, as the key would. Only a 2.x counts: the
# manual's script is v2 syntax. The interpreter is taken by its name: UX\AutoHotkeyUX.exe is a
# launcher, and the _UIA builds start only with UI access, which a plain CreateProcess cannot give.
$ahk = Get-ChildItem "$env:ProgramFiles\AutoHotkey" -Recurse -Filter 'AutoHotkey*.exe' -ErrorAction SilentlyContinue |
    Where-Object { $_.Name -in @('AutoHotkey64.exe', 'AutoHotkey32.exe') -and $_.VersionInfo.ProductVersion -like '2.*' } |
    Select-Object -First 1
if ($ahk) { Judge 'hotkey' $withPlayer "`"$($ahk.FullName)`" /ErrorStdOut hotkey.ahk" }
else { Write-Host "FAIL: no AutoHotkey 2.x under $env:ProgramFiles\AutoHotkey"; $failed = 1 }

# certutil's hash of the release zip, as the manual has it, in Windows PowerShell in the
# download folder, against SHA256SUMS.
$dist = Join-Path $Folder 'dist'
$zip = Get-ChildItem $dist -Filter 'playercmd-*-win32.zip' | Select-Object -First 1
$version = $zip.Name -replace '^playercmd-(.*)-win32\.zip$', '$1'
$line = (Get-Content (Join-Path $recipes 'checksum.ps1') -TotalCount 1).Replace('VERSION', $version)
Push-Location $dist
$env:PSModulePath = [Environment]::GetEnvironmentVariable('PSModulePath', 'Machine')
try { $said = powershell -NoProfile -Command $line; $code = $LASTEXITCODE }
finally { $env:PSModulePath = $modulePath; Pop-Location }
$hash = ($said | Where-Object { $_ -match '^[0-9a-fA-F ]{64,}$' } | Select-Object -First 1) -replace ' ', ''
$listed = ((Get-Content (Join-Path $dist 'SHA256SUMS')) | Where-Object { $_ -like "*  $($zip.Name)" }) -replace ' .*', ''
if ($code -eq 0 -and $hash -and $hash.ToLower() -eq $listed) { Write-Host 'passed: checksum' }
else { Write-Host "FAIL: checksum: certutil ended with $code and said '$said', SHA256SUMS lists '$listed'"; $failed = 1 }

# The limit the manual states: a playercmd of lower integrity than the player delivers nothing,
# and still exits 0. The job must run at High (elevated) for a child below the player to be
# had. The child is started at Medium by medium_child, which passes its exit code through and
# fails in a code of its own (120-126) rather than start it at its own level. The probe goes
# first: its exit code tells a refused send (0) from a window it cannot see (3), a delivered
# message (5), another level (4) or another failure (6), which playercmd cannot tell. Under CI a
# job at another level (SYSTEM, say) fails closed; elsewhere the check is skipped and says so.
if ($level -eq 'High') {
    $medium = Join-Path $Folder 'e2e\medium_child.exe'
    $probe = Join-Path $Folder 'e2e\integrity_probe.exe'
    $report = Join-Path $named 'probe.txt'
    Remove-Item $report -ErrorAction SilentlyContinue
    & $withPlayer none 8000 "`"$medium`" `"$probe`" `"$report`"" | Write-Host
    $code = $LASTEXITCODE
    $probed = Get-Content $report -TotalCount 1 -ErrorAction SilentlyContinue
    Write-Host "the Medium child's probe reports: $probed"
    if ($code -eq 0) { Write-Host 'passed: integrity probe' }
    else { Write-Host "FAIL: integrity probe: judged with exit code $code (the launcher's or the probe's, above)"; $failed = 1 }
    & $withPlayer none 8000 "`"$medium`" C:\Tools\playercmd.exe 40045" | Write-Host
    $code = $LASTEXITCODE
    if ($code -eq 0) { Write-Host 'passed: integrity' }
    else { Write-Host "FAIL: integrity: a Medium playercmd judged with exit code $code"; $failed = 1 }
} elseif ($env:CI -eq 'true') {
    Write-Host "FAIL: integrity: this CI job runs at level '$level', not High, so no lower-level child can be had"
    $failed = 1
} else {
    Write-Host "skipped: integrity (this job runs at level '$level', not elevated)"
}

if ($failed) { Write-Host 'native.ps1: FAILED' } else { Write-Host 'native.ps1: every check passed' }
exit $failed
