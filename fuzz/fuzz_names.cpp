// fuzz_names: the file-name rule (base/file_name.h) on untrusted names.
//
// The input: byte 0 chooses the number of numbered_name (2 to 257), the
// rest is a name or path as a level, a pack or a drop may give it, any
// bytes. Each function must keep the promises of its header, which the
// names the tool writes and the lines it prints rely on:
//   - portable_path: no byte below 0x20, no 0x7F, none of \ : * ? " < > |;
//     '/' only between parts, never first, last or twice in a row; each
//     part a plain file name (so never "." or "..", a device name, or a
//     name ending in a dot or a space); as many parts as the path has
//     non-empty ones; "" only for a path of no part; made portable again,
//     unchanged;
//   - portable_name: a plain file name, unchanged when made portable
//     again, and a plain name is left as it is;
//   - numbered_name of a portable path: still portable, another name for
//     each number, the folders before the last part unchanged;
//   - quoted_text: between double quotes, no control byte, and read back
//     (C's escapes) it gives the text exactly, so that no text can make a
//     line of its own or pass for another.
// A broken promise traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file_name.h"

namespace {

void check(bool promise)
{
    if (!promise)
        __builtin_trap();
}

bool forbidden_byte(unsigned char c)
{
    return c < 0x20 || c == 0x7F ||
           std::string_view("\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::size_t non_empty_parts(std::string_view path)
{
    std::size_t parts = 0;
    bool in_part = false;
    for (const char c : path) {
        if (c == '/') {
            in_part = false;
        } else if (!in_part) {
            in_part = true;
            ++parts;
        }
    }
    return parts;
}

// The parts of a portable path, each a plain file name, joined by single
// slashes; their count.
std::size_t check_portable_path(std::string_view path)
{
    for (const char c : path)
        check(!forbidden_byte(static_cast<unsigned char>(c)));
    if (path.empty())
        return 0;
    check(path.front() != '/' && path.back() != '/');
    std::size_t parts = 0;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        check(is_plain_file_name(path.substr(at, slash - at)));
        ++parts;
        at = slash + 1;
    }
    return parts;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// |quoted| read back as C reads a string literal of these escapes (\",
// \\, \n, \r, \t, \xHH, and \uHHHH for a code point written in UTF-8); false when
// it is not one quoted text: no quotes around it, a quote or a control
// byte inside it unescaped, an escape unknown or cut short.
bool unquote(std::string_view quoted, std::string& text)
{
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return false;
    const std::string_view inside = quoted.substr(1, quoted.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        const char c = inside[i];
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || b < 0x20 || b == 0x7F)
            return false;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i == inside.size())
            return false;
        switch (inside[i]) {
        case '"':
        case '\\':
            text += inside[i];
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'x':
        case 'u': {
            const std::size_t digits = inside[i] == 'x' ? 2 : 4;
            if (inside.size() - i - 1 < digits)
                return false;
            std::uint32_t value = 0;
            for (std::size_t d = 1; d <= digits; ++d) {
                const int h = hex_digit(inside[i + d]);
                if (h < 0)
                    return false;
                value = value * 16 + static_cast<std::uint32_t>(h);
            }
            if (digits == 2)
                text += static_cast<char>(value);
            else
                append_utf8(text, value);
            i += digits;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned n = 2u + data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string path = portable_path(text);
    check(check_portable_path(path) == non_empty_parts(text));
    check(path.empty() == (non_empty_parts(text) == 0));
    check(portable_path(path) == path);

    const std::string name = portable_name(text);
    check(is_plain_file_name(name));
    check(portable_name(name) == name);
    if (is_plain_file_name(text))
        check(name == text);

    if (!path.empty()) {
        const std::string numbered = numbered_name(path, n);
        check(portable_path(numbered) == numbered);
        check(check_portable_path(numbered) == non_empty_parts(path));
        check(numbered != path && numbered != numbered_name(path, n + 1));
        const std::size_t folders = path.rfind('/');
        if (folders != std::string::npos)
            check(numbered.compare(0, folders + 1, path, 0, folders + 1) == 0);
    }

    const std::string quoted = quoted_text(text);
    std::string read_back;
    check(unquote(quoted, read_back));
    check(read_back == text);
    return 0;
}
