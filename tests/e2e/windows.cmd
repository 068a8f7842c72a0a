@echo off
rem windows.cmd FOLDER [e2e ^| meeting ^| shortcut]: runs the tests' Windows programs from
rem FOLDER, a build's artifact laid out as tests/e2e/CMakeLists.txt lays it out, on Windows and
rem under Wine's cmd.exe alike. e2e: the end-to-end tests. meeting, shortcut: the manual's
rem batch file and shortcut, taken from the README, against a stand-in player, with
rem playercmd.exe where the manual puts it (C:\Tools). Without a second word, all of them.
rem Exits 0 when every check passed.
setlocal
if "%~1"=="" goto usage
set "folder=%~f1"
set "part=%~2"
if "%part%"=="" set "part=all"
if not "%part%"=="all" if not "%part%"=="e2e" if not "%part%"=="meeting" if not "%part%"=="shortcut" goto usage
set failed=0
if "%part%"=="all" call :e2e
if "%part%"=="e2e" call :e2e
if not "%part%"=="e2e" call :readme
if %failed%==0 (echo windows.cmd: every check passed) else (echo windows.cmd: FAILED)
exit /b %failed%

:usage
echo usage: windows.cmd FOLDER [e2e ^| meeting ^| shortcut] 1>&2
exit /b 2

:e2e
set "e2e=%folder%\e2e"
"%e2e%\playercmd_e2e.exe" "%folder%\playercmd.exe" "%e2e%\playercmd_refusing_heap.exe" "%e2e%\playercmd_refusing_heap.map" "%e2e%\playercmd_refusing_heap_high.exe" "%e2e%\playercmd_refusing_heap_high.map"
if errorlevel 1 (
    echo FAIL: the end-to-end tests
    set failed=1
)
exit /b

:readme
if not exist C:\Tools mkdir C:\Tools
copy /y "%folder%\playercmd.exe" C:\Tools\playercmd.exe >nul
pushd "%folder%\recipes"
if not "%part%"=="shortcut" call :recipe meeting 0 "cmd /c meeting.bat"
if "%part%"=="meeting" goto recipes_done
cscript //nologo "%folder%\make_shortcut.vbs" shortcut.lnk shortcut.target
call :recipe shortcut 10000 "cmd /c start shortcut.lnk"
:recipes_done
popd
exit /b

rem :recipe NAME LINGER_MS COMMAND_LINE: the stand-in player must receive what NAME.expected says.
:recipe
set /p expected=<"%~1.expected"
"%folder%\tools\with_player.exe" %expected% %2 %3
if errorlevel 1 (
    echo FAIL: the manual's %~1 recipe
    set failed=1
) else (
    echo passed: the manual's %~1 recipe
)
exit /b
