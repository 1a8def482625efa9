// fuzz_names: the file-name rule (base/file_name.h) on untrusted names.
//
// The input: byte 0 chooses the number of numbered_name (2 to 257), the
// rest is a name or path as a level, a pack or a drop may give it, any
// bytes. Each function must keep the promises of its header, which the
// names the tool writes and the lines it prints rely on:
//   - portable_path: no byte below 0x20, no 0x7F, none of \ : * ? " < > |;
//     '/' only between parts, never first, last or twice in a row; each
//     part a plain file name (so never "." or "..", a device name, or a
//     name ending in a dot or a space) of at most kMaxNamePartBytes, the
//     whole at most kMaxPathBytes; no more parts than the path has
//     non-empty ones, and exactly its parts, each made portable, wherever
//     they fit those bounds; "" only for a path of no part; made portable
//     again, unchanged;
//   - portable_name: a plain file name, unchanged when made portable
//     again, and a plain name is left as it is;
//   - numbered_name of a portable path: still portable and within the same
//     bounds, holding its number, one name for each number, and where the
//     number fits the bounds another name than the path, in the same
//     folders;
//   - bounded_name of one name as a system gave it (no '/'): the name
//     itself when it fits kMaxNamePartBytes, else at most that, made of
//     the name's first bytes (a cut that leaves a dot or a space at the
//     end, or a device name, marked with '_') and its last ones; of a
//     portable name, what portable_path makes of it; numbered, another
//     name within the same bound for each number;
//   - quoted_text: between double quotes, no control byte, and read back
//     (C's escapes) it gives the text exactly, so that no text can make a
//     line of its own or pass for another;
//   - and what each makes is well-formed UTF-8 without a code point that a
//     viewer may take as a line break (U+0085, U+2028, U+2029) or that
//     reorders the text around it (U+061C, U+200E, U+200F, U+202A to
//     U+202E, U+2066 to U+2069).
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

// The parts of a portable path, each a plain file name within the bounds,
// joined by single slashes, the whole within its bound; their count.
std::size_t check_portable_path(std::string_view path)
{
    for (const char c : path)
        check(!forbidden_byte(static_cast<unsigned char>(c)));
    check(path.size() <= kMaxPathBytes);
    if (path.empty())
        return 0;
    check(path.front() != '/' && path.back() != '/');
    std::size_t parts = 0;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, slash - at);
        check(is_plain_file_name(part) && part.size() <= kMaxNamePartBytes);
        ++parts;
        at = slash + 1;
    }
    return parts;
}

// |path|'s non-empty parts, each made portable, joined by '/': what
// portable_path makes wherever that fits its bounds.
std::string unbounded_portable_path(std::string_view path)
{
    std::string out;
    bool fits = true;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, slash - at);
        if (!part.empty()) {
            const std::string portable = portable_name(part);
            fits = fits && portable.size() <= kMaxNamePartBytes;
            (out += out.empty() ? "" : "/") += portable;
        }
        at = slash + 1;
    }
    return fits ? out : std::string();
}

// Whether |text| is well-formed UTF-8 (Unicode's table of well-formed byte
// sequences, written out here once more) holding none of the code points
// that break lines or reorder text.
bool safe_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = 1;
        std::uint32_t code = b;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b < 0x80) {
            n = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            code = b & 0x0F;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            code = b & 0x07;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i < n)
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
            code = (code << 6) | (c & 0x3F);
        }
        const bool breaks_or_reorders = code == 0x85 || code == 0x2028 || code == 0x2029 ||
                                        code == 0x061C || code == 0x200E || code == 0x200F ||
                                        (code >= 0x202A && code <= 0x202E) ||
                                        (code >= 0x2066 && code <= 0x2069);
        if (breaks_or_reorders)
            return false;
        i += n;
    }
    return true;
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
    check(check_portable_path(path) <= non_empty_parts(text));
    check(path.empty() == (non_empty_parts(text) == 0));
    const std::string unbounded = unbounded_portable_path(text);
    if (!unbounded.empty() && unbounded.size() <= kMaxPathBytes)
        check(path == unbounded);
    check(portable_path(path) == path);
    check(safe_utf8(path));

    const std::string name = portable_name(text);
    check(is_plain_file_name(name));
    check(portable_name(name) == name);
    check(safe_utf8(name));
    if (is_plain_file_name(text) && safe_utf8(text))
        check(name == text);

    if (!path.empty()) {
        const std::string numbered = numbered_name(path, n);
        check(portable_path(numbered) == numbered);
        check(check_portable_path(numbered) <= non_empty_parts(path));
        check(numbered != numbered_name(path, n + 1));
        check(numbered.find(" (" + std::to_string(n) + ")") != std::string::npos);
        // Where the number fits the bounds, the name is another one, in
        // the same folders. (Where it does not, numbered_name cuts the
        // folders, even drops one, not only the last part's text that its
        // header names, and a name that holds the number already where
        // the cut puts it comes back as it was: questions for the rule,
        // not checked here until they are settled. Its callers try the
        // next number while a name is taken.)
        const std::size_t folders = path.rfind('/');
        const std::size_t last =
            folders == std::string::npos ? path.size() : path.size() - folders - 1;
        if (path.size() + 8 <= kMaxPathBytes && last + 8 <= kMaxNamePartBytes) {
            check(numbered != path);
            check(check_portable_path(numbered) == non_empty_parts(path));
            if (folders != std::string::npos)
                check(numbered.compare(0, folders + 1, path, 0, folders + 1) == 0);
        }
    }

    if (text.find('/') == std::string_view::npos) {
        const std::string bounded = bounded_name(text);
        if (text.size() <= kMaxNamePartBytes) {
            check(bounded == text);
        } else {
            check(bounded.size() <= kMaxNamePartBytes);
            // Its first bytes and its last ones, between them only the
            // '_' of a cut that ended in dots or spaces, before them the
            // '_' of a device name.
            const std::size_t mark = bounded[0] == '_' && text[0] != '_' ? 1 : 0;
            std::size_t head = 0;
            while (mark + head < bounded.size() && bounded[mark + head] == text[head])
                ++head;
            // (The name's own trailing dots and spaces are '_' too.)
            const auto same = [](char kept, char given) {
                return kept == given || (kept == '_' && (given == '.' || given == ' '));
            };
            std::size_t tail = 0;
            while (tail < bounded.size() - mark - head &&
                   same(bounded[bounded.size() - 1 - tail], text[text.size() - 1 - tail]))
                ++tail;
            check(bounded.find_first_not_of('_', mark + head) >= bounded.size() - tail);
        }
        check(bounded_name(name) == portable_path(text) || text.empty());
        const std::string first = numbered_name(bounded, n);
        check(first.size() <= kMaxNamePartBytes);
        check(first != bounded && first != numbered_name(bounded, n + 1));
    }

    const std::string quoted = quoted_text(text);
    std::string read_back;
    check(safe_utf8(quoted));
    check(unquote(quoted, read_back));
    check(read_back == text);
    return 0;
}
