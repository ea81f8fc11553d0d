@echo off
rem Starts the exam server from this folder with the roster beside it.
rem Edit ROSTER (and SESSION if the sitting needs a name of its own).
rem The window stays open, so that an error that stops the start-up can be read.
setlocal
cd /d "%~dp0"
set ROSTER=roster.csv
if not exist "%ROSTER%" if exist "..\roster.csv" set ROSTER=..\roster.csv
echo Checking the roster %ROSTER% ...
exam-server.exe --check --roster "%ROSTER%"
if errorlevel 1 goto failed
echo.
echo Starting the exam server. Ctrl+C stops it and prints the attendance.
exam-server.exe --roster "%ROSTER%" --listen 0.0.0.0:19730
if errorlevel 1 goto failed
echo.
echo The exam server has stopped.
pause
exit /b 0
:failed
echo.
echo The exam server could not start: see the message above.
pause
exit /b 1
