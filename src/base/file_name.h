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
//   - the rest is read as UTF-8, from the first byte on. Each code point
//     that a viewer may take as a line break, U+0085, U+2028 and U+2029,
//     and each that reorders the text around it, U+061C, U+200E, U+200F,
//     U+202A to U+202E and U+2066 to U+2069, becomes one '_'. So does each
//     byte from 0x80 up that does not begin a well-formed UTF-8 sequence
//     (Unicode's table of well-formed byte sequences: no overlong form, no
//     surrogate U+D800 to U+DFFF, nothing above U+10FFFF, no sequence cut
//     short), reading going on at the next byte: a stray continuation
//     byte, C0, C1, F5 to FF, and a lead byte whose sequence is cut short
//     or ill-formed each become '_'. Every other code point is kept;
//   - trailing dots and spaces each become '_' (Windows drops them, so
//     "a." would name "a", and "." or ".." a folder);
//   - a name whose part before the first '.' (trailing spaces ignored) is
//     a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$,
//     CONOUT$, in any letter case) gets a '_' in front;
//   - an empty name becomes "_".
// A portable name is therefore well-formed UTF-8.
//
// A path made portable (portable_path) is also of bounded length, as unzip,
// bsdtar, Python's zipfile and the file systems need it: each part at most
// kMaxNamePartBytes bytes, the whole at most kMaxPathBytes. What is too
// long is shortened at a character boundary (never inside a UTF-8
// sequence), from its end but before the last part's suffix, which is kept
// whole, so that "<level>-layer3.png" stays the picture of layer 3:
//   - the suffix is the last part's tail from its last '-', when that is
//     not its first byte and the tail is at most kMaxSuffixBytes bytes of
//     ASCII letters, digits, '-', '_' and '.' ("-layer3.png",
//     "-streams.zip"); else its tail from its last '.' under the same
//     conditions (".png"); else nothing;
//   - each directory part is cut to kMaxNamePartBytes, the last part's
//     text before its suffix to kMaxNamePartBytes less the suffix;
//   - when the whole is still longer than kMaxPathBytes, the directories
//     (everything before the last '/') are cut, from their end, to what
//     leaves room for the last part, a directory part cut to nothing
//     dropped;
//   - a part that a cut leaves ending in '.' or ' ', or naming a device,
//     is made portable again, and cut again if that made it too long.
// Two names that become one this way are told apart as any two are, by
// numbered_name, which keeps to the same bounds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The bounds of a name made by portable_path and numbered_name.
inline constexpr std::size_t kMaxNamePartBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 1024;
// The longest suffix kept whole when a name is shortened.
inline constexpr std::size_t kMaxSuffixBytes = 32;

// Whether |name| can only name a file in a given directory, and the same
// file on every system: the rule above would leave it as it is, bytes from
// 0x80 up not judged (a level's tileset name, which may be in a game's
// code page, is read by this). A name that portable_name leaves as it is
// is a plain file name.
bool is_plain_file_name(std::string_view name);

// |name| (one file name, no directory) made portable by the rule above.
std::string portable_name(std::string_view name);

// |path|, its parts separated by '/', each part made portable and empty
// parts dropped, then bounded in length as above; "" stays "".
std::string portable_path(std::string_view path);

// The |n|th name (n from 2) for a file whose portable path |name| is
// taken already: " (n)" before the extension of the last part (from its
// last '.', unless that is its first character), or at its end. When that
// makes it too long, the last part's text before its suffix (as above, of
// |name|) is shortened, so that the number and the suffix stay.
std::string numbered_name(std::string_view name, unsigned n);

// |text| between double quotes, with '"', '\' and every byte below 0x20 or
// 0x7F escaped as in C ("\n", "\t", "\x7F", ...), each code point of the
// rule above that breaks lines or reorders text as "\u" and its four
// upper-case hexadecimal digits ("\u2028", "\u202E"), and each byte that
// begins no well-formed UTF-8 sequence, read as the rule reads it, as
// "\x" and its two ("\xFF"), so that no name can make a line of its own,
// or pass for another, in a report. The quoted text is well-formed UTF-8.
std::string quoted_text(std::string_view text);
