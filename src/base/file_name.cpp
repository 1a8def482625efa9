/*
 * Tests names against one rule and rewrites those that break it, byte by byte, with no locale and
 * no decoding of UTF-8. is_plain_file_name refuses what portable_name would change; the two share
 * the device and forbidden-byte tests but look for trailing dots and spaces in code of their own,
 * so they must change together. portable_path applies portable_name to each part, while
 * numbered_name and quoted_text check nothing.
 */
#include "base/file_name.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr const char* kDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2",   "COM3",    "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT0", "LPT1",   "LPT2",    "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$",
};

// Takes an unsigned char because a UTF-8 byte in a signed char would be negative and count as
// below 0x20.
bool forbidden_in_name(unsigned char c)
{
    return c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
}

// Folds only |a|, and only ASCII letters, so |b| must be in upper case already, as kDeviceNames
// is.
bool upper_case_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto c = static_cast<unsigned char>(a[i]);
        if ((c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != static_cast<unsigned char>(b[i]))
            return false;
    }
    return true;
}

// The part before the first '.', trailing spaces dropped, is a device name.
bool names_a_device(std::string_view name)
{
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    // The iterator form: the browser build's C++ library (libc++ 14) has no
    // std::ranges algorithms yet.
    return std::any_of(std::begin(kDeviceNames), std::end(kDeviceNames),
                       [base](const char* device) { return upper_case_equal(base, device); });
}

bool ends_badly(std::string_view name)
{
    return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

} // namespace

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && !ends_badly(name) && std::none_of(name.begin(), name.end(), [](char c) {
        return forbidden_in_name(static_cast<unsigned char>(c));
    }) && !names_a_device(name);
}

std::string portable_name(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (forbidden_in_name(static_cast<unsigned char>(c)))
            c = '_';
    for (auto it = out.rbegin(); it != out.rend() && (*it == '.' || *it == ' '); ++it)
        *it = '_';
    // Tested after the replacements, which may have settled it: "NUL " is "NUL_" by now, but "nul
    // .txt" still names a device and becomes "_nul .txt".
    if (out.empty() || names_a_device(out))
        out.insert(out.begin(), '_');
    return out;
}

std::string portable_path(std::string_view path)
{
    std::string out;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        // Skipping empty parts also drops a leading '/', and ".." comes back as "__": "/a//../b"
        // gives "a/__/b".
        if (!part.empty()) {
            if (!out.empty())
                out += '/';
            out += portable_name(part);
        }
        // The last part is removed by its size, since npos + 1 wraps to 0 and the loop would never
        // end.
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    return out;
}

std::string numbered_name(std::string_view name, unsigned n)
{
    const std::size_t last = name.rfind('/');
    const std::size_t part = last == std::string_view::npos ? 0 : last + 1;
    std::size_t dot = name.rfind('.');
    // A dot in a folder's name or opening the last part starts no extension: "a.b/c" gives "a.b/c
    // (2)", ".png" gives ".png (2)".
    if (dot == std::string_view::npos || dot <= part)
        dot = name.size();
    std::string out(name.substr(0, dot));
    out += " (" + std::to_string(n) + ")";
    out += name.substr(dot);
    return out;
}

std::string quoted_text(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (b < 0x20 || b == 0x7F) {
                // Backslash, x, two digits and the NUL; |b| is at most 0x7F here.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}
