@echo off
rem Drop a Tolvan level file (.tvl) on this file: every layer that the level
rem defines is drawn next to it, as "<level name>-layer<N>.png", and the
rem window waits for a key before it closes.
rem
rem The level's path goes to the tool only inside quotes and only through
rem variables expanded once, so that spaces, parentheses, "&", "%" and "!"
rem in it need nothing special; the subroutine is called with the layer's
rem digit alone, since "call" would expand its arguments a second time.
setlocal EnableExtensions DisableDelayedExpansion
set "tool=%~dp0tolvan2png.exe"
if "%~1"=="" goto usage
set "level=%~f1"
set "base=%~dpn1"
rem The tool's messages for a layer go to a file beside the picture, whose
rem name no other run shares (two helpers started in the same second would
rem draw the same %RANDOM% numbers for a name in %TEMP%); it is removed as
rem soon as it has been read.
set /a drawn=0, failed=0
echo Drawing the layers of "%level%"
echo.
for %%N in (1 2 3 4 5 6 7 8) do call :layer %%N
echo.
echo %drawn% layers drawn, %failed% failed.
pause
if %failed% gtr 0 exit /b 1
if %drawn% equ 0 exit /b 1
exit /b 0

:layer
set "messages=%base%-layer%1.png.txt"
"%tool%" %1 "%level%" "%base%-layer%1.png" >nul 2>"%messages%"
rem Without the messages file the tool did not run: the folder takes no file.
if not exist "%messages%" goto unwritable
if not errorlevel 1 goto drawn
set "first="
set /p first=<"%messages%"
if "%first%"=="The selected layer is not defined for the given level." goto done
echo Layer %1 could not be drawn:
type "%messages%"
set /a failed+=1
goto done

:drawn
echo Layer %1: "%base%-layer%1.png"
set /a drawn+=1

:done
del "%messages%" 2>nul
exit /b 0

:unwritable
echo Layer %1 could not be drawn: no file can be made in the level's folder.
set /a failed+=1
exit /b 0

:usage
echo Drop a Tolvan level file (.tvl) on this file, in Explorer, to draw every
echo layer of the level next to it as a PNG picture. The level's tileset must
echo lie in the same folder as the level.
pause
exit /b 1
