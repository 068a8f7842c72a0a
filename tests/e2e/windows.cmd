@echo off
rem windows.cmd FOLDER [e2e ^| meeting ^| shortcut]: runs the tests' Windows programs from
rem FOLDER, a build's artifact laid out as tests/e2e/CMakeLists.txt lays it out, on Windows and
rem under Wine's cmd.exe alike. e2e: the end-to-end tests. meeting, shortcut: the manual's
rem batch file and shortcut, taken from the README, against a stand-in player, with
rem playercmd.exe where the manual puts it (C:\Tools). Without a second word, all of them.
rem Exits 0 when every check passed, 1 when one failed.
rem Every check fails on any exit code but 0: a crash ends with a negative NTSTATUS, which
rem "if errorlevel 1" (1 or more) would take for success, so codes are compared with 0. An
rem exit code is never echoed with a digit right before ">", which Windows reads as a handle.
setlocal
if "%~1"=="" goto usage
set "folder=%~f1"
set "part=%~2"
if "%part%"=="" set "part=all"
if not "%part%"=="all" if not "%part%"=="e2e" if not "%part%"=="meeting" if not "%part%"=="shortcut" goto usage
set failed=0
call :artifact
if not "%failed%"=="0" goto done
if "%part%"=="all" call :e2e
if "%part%"=="e2e" call :e2e
if not "%part%"=="e2e" call :readme
:done
if "%failed%"=="0" (echo windows.cmd: every check passed) else (echo windows.cmd: FAILED)
exit /b %failed%

:usage
echo usage: windows.cmd FOLDER [e2e ^| meeting ^| shortcut] 1>&2
exit /b 2

rem Every file that a check reads: one left out of the artifact fails here, by name.
:artifact
call :need playercmd.exe tools\with_player.exe e2e\make_shortcut.exe
call :need e2e\playercmd_e2e.exe e2e\playercmd_e2e.count e2e\real_heap.exe
call :need e2e\playercmd_refusing_heap.exe e2e\playercmd_refusing_heap.map
call :need e2e\playercmd_refusing_heap_high.exe e2e\playercmd_refusing_heap_high.map
call :need recipes\meeting.bat recipes\meeting.expected recipes\shortcut.target recipes\shortcut.expected
exit /b

:need
if "%~1"=="" exit /b
if not exist "%folder%\%~1" (
    echo FAIL: the artifact has no %~1
    set failed=1
)
shift
goto need

:e2e
set "e2e=%folder%\e2e"
set "log=%TEMP%\playercmd_e2e.%RANDOM%.log"
"%e2e%\playercmd_e2e.exe" "%folder%\playercmd.exe" "%e2e%\playercmd_refusing_heap.exe" "%e2e%\playercmd_refusing_heap.map" "%e2e%\playercmd_refusing_heap_high.exe" "%e2e%\playercmd_refusing_heap_high.map" >"%log%" 2>&1
set status=%errorlevel%
type "%log%"
if not "%status%"=="0" (
    echo FAIL: the end-to-end tests ended with exit code %status%
    set failed=1
)
rem A driver that exits 0 having run no test, or fewer than it holds, is no pass: gtest's
rem "[  PASSED  ] N tests." must name at least the count that the build wrote beside it.
set "ran=0"
for /f "usebackq tokens=1-4" %%a in ("%log%") do if "%%a%%b%%c"=="[PASSED]" set "ran=%%d"
del "%log%"
rem set /p keeps the variable's old value when the file is missing or empty: cleared first.
set "held="
set /p held=<"%e2e%\playercmd_e2e.count"
if not defined held (
    echo FAIL: e2e\playercmd_e2e.count names no number of tests
    set failed=1
    exit /b
)
if %ran% LSS %held% (
    echo FAIL: the end-to-end tests passed %ran% tests, and the driver holds %held%
    set failed=1
)
exit /b

:readme
if not exist C:\Tools mkdir C:\Tools
copy /y "%folder%\playercmd.exe" C:\Tools\playercmd.exe >nul
if not "%errorlevel%"=="0" (
    echo FAIL: playercmd.exe cannot be copied to C:\Tools
    set failed=1
    exit /b
)
pushd "%folder%\recipes"
if not "%part%"=="shortcut" call :recipe meeting 30000 "cmd /c meeting.bat"
if "%part%"=="meeting" goto recipes_done
"%folder%\e2e\make_shortcut.exe" shortcut.lnk shortcut.target
if not "%errorlevel%"=="0" (
    echo FAIL: the manual's shortcut cannot be made
    set failed=1
    goto recipes_done
)
call :recipe shortcut 30000 "cmd /c start shortcut.lnk"
:recipes_done
popd
exit /b

rem :recipe NAME LINGER_MS COMMAND_LINE: the stand-in player must receive what NAME.expected says.
:recipe
set "expected="
set /p expected=<"%~1.expected"
if not defined expected (
    echo FAIL: %~1.expected names no command number
    set failed=1
    exit /b
)
"%folder%\tools\with_player.exe" %expected% %2 %3
if not "%errorlevel%"=="0" (
    echo FAIL: the manual's %~1 recipe, judged with exit code %errorlevel%
    set failed=1
) else (
    echo passed: the manual's %~1 recipe
)
exit /b
