// What the two programs (tolvan2png and tolvan2png-all-layers) need from
// the system around a run, beyond the run itself: whether the console
// window they write to is their own, waiting for a key there, and a
// scratch file for a run's output. The build compiles host_win32.cpp on
// Windows and host_posix.cpp elsewhere.
#pragma once

#include <cstdio>

// How many processes share this process's console (GetConsoleProcessList):
// 1 when Windows opened the console window for this program alone, as it
// does for a program started from Explorer, which closes the window when
// the program ends; 2 or more in a Command Prompt, PowerShell or a script,
// whose own process shares it. 0 without a console, with one that has no
// window (a program started in the background), or when standard input or
// output is not the console (redirected); always 0 on other systems, where
// a terminal never belongs to the program alone.
unsigned long console_process_count();

// Whether a program about to end should wait for a key before its window
// closes, given console_process_count(): only when the console is its own,
// so that a double-clicked program or a helper that levels were dropped on
// can be read; never in a prompt, a script or a terminal.
inline bool waits_for_key(unsigned long console_processes)
{
    return console_processes == 1;
}

// What the waiting program writes before it waits.
inline constexpr const char* kPressAKey = "Press a key to close this window.";

// Writes |prompt| and a line end to the console itself, not to standard
// output (a redirection never receives it), and waits until a key is
// pressed there. Standard output is flushed first, so that the prompt
// comes after everything printed before. Returns at once when there is no
// console to read a key from (and always on other systems).
void wait_for_key(const char* prompt);

// A new, empty temporary file of this process alone, open for reading and
// writing in binary mode and removed when it is closed; null when none can
// be made. On Windows it lies in the user's temporary folder (tmpfile()
// there would try the root of the current drive).
std::FILE* scratch_file();
