// File names that every system reads the same way.
//
// Names come from levels, packs and drops, made on any system by anyone;
// the names the tool itself makes (pictures, entries of the page's ZIP
// files) must be ones that every system's file system and unzip accept,
// and a name shown in a text must never make a line of its own.
//
// The rule, in one place for every front end (the all-layers helper's
// picture names, the page's output ZIP entries):
//   - a byte below 0x20, 0x7F and each of \ / : * ? " < > | becomes '_'
//     (control bytes, separators, drives and streams, wildcards);
//   - trailing dots and spaces each become '_' (Windows drops them, so
//     "a." would name "a", and "." or ".." a folder);
//   - a name whose part before the first '.' (trailing spaces ignored) is
//     a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
//     CONOUT$, in any letter case) gets a '_' in front;
//   - an empty name becomes "_".
// Bytes from 0x80 up are kept: names in UTF-8 or a game's code page.
#pragma once

#include <string>
#include <string_view>

// Whether |name| can only name a file in a given directory, and the same
// file on every system: portable_name would leave it as it is.
bool is_plain_file_name(std::string_view name);

// |name| (one file name, no directory) made portable by the rule above.
std::string portable_name(std::string_view name);

// |path|, its parts separated by '/', each part made portable and empty
// parts dropped; "" stays "".
std::string portable_path(std::string_view path);

// The |n|th name (n from 2) for a file whose portable name |name| is
// taken already: " (n)" before the extension of the last part (from its
// last '.', unless that is its first character), or at its end.
std::string numbered_name(std::string_view name, unsigned n);

// |text| between double quotes, with '"', '\' and every byte below 0x20 or
// 0x7F escaped as in C ("\n", "\t", "\x7F", ...), so that no name can make
// a line of its own, or pass for another, in a report.
std::string quoted_text(std::string_view text);
