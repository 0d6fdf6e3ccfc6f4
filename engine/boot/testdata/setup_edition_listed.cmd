@echo off
setlocal EnableExtensions
title Tarnbeck - Windows 11 24H2
color 1F
echo.
echo ============================================================
echo   Halcrest Suite - Tarnbeck Windows Installation
echo ============================================================
echo Installer: Windows 11 24H2
echo Selection: Windows 11 Pro
echo.
echo Initialising hardware and network support...
wpeinit
set "TARNBECK_SERVER=192.168.50.10"
set "TARNBECK_SHARE=Tarnbeck$"
set "TARNBECK_USER=WORKSHOP-PC\TarnbeckBoot"
set "TARNBECK_PASSWORD=Sixteen-Chars-Pw1"
set "TARNBECK_DRIVE=Z:"
set "TARNBECK_MEDIA=win11-24h2"
set /a TARNBECK_TRY=0

:map_share
set /a TARNBECK_TRY+=1
net use %TARNBECK_DRIVE% /delete /y >nul 2>&1
net use %TARNBECK_DRIVE% "\\%TARNBECK_SERVER%\%TARNBECK_SHARE%" /user:"%TARNBECK_USER%" "%TARNBECK_PASSWORD%" /persistent:no >nul 2>&1
set "TARNBECK_NET_ERROR=%ERRORLEVEL%"
if "%TARNBECK_NET_ERROR%"=="0" goto share_ready
if %TARNBECK_TRY% GEQ 6 goto share_failed
echo Waiting for the Tarnbeck Windows share... attempt %TARNBECK_TRY% of 6
ping -n 3 127.0.0.1 >nul
goto map_share

:share_ready
if not exist "%TARNBECK_DRIVE%\%TARNBECK_MEDIA%\setup.exe" goto media_missing
echo Connected to \\%TARNBECK_SERVER%\%TARNBECK_SHARE%.
echo Starting Windows Setup...
echo.
pushd "%TARNBECK_DRIVE%\%TARNBECK_MEDIA%"
if exist "X:\Windows\System32\autounattend.xml" (
  setup.exe /ImageIndex 6
) else if exist "autounattend.xml" (
  setup.exe /ImageIndex 6 /unattend:"%TARNBECK_DRIVE%\%TARNBECK_MEDIA%\autounattend.xml"
) else (
  setup.exe /ImageIndex 6
)
set "TARNBECK_RESULT=%ERRORLEVEL%"
popd
echo.
echo Windows Setup closed with result %TARNBECK_RESULT%.
goto recovery_shell

:share_failed
echo.
echo ERROR: Could not connect to the Tarnbeck Windows share.
echo Server: \\%TARNBECK_SERVER%\%TARNBECK_SHARE%
echo NET USE error code: %TARNBECK_NET_ERROR%
echo Check that Tarnbeck is running and the network is Private.
echo.
ipconfig
goto recovery_shell

:media_missing
echo.
echo ERROR: Windows media was not found at:
echo %TARNBECK_DRIVE%\%TARNBECK_MEDIA%\setup.exe
echo Run Repair-WindowsShare.cmd on the Tarnbeck server.

:recovery_shell
echo.
echo A command prompt will now open for troubleshooting.
echo Run X:\Windows\System32\tarnbeck-setup.cmd to retry.
echo Close the command prompt to reboot the computer.
cmd.exe
wpeutil reboot
