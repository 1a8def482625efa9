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

// The length of the well-formed UTF-8 sequence that |text| begins with
// (Unicode's table 3-7), with its code point; length 0 when the first byte,
// from 0x80 up, begins none. |text| is not empty.
struct Decoded {
    std::size_t length;
    char32_t code_point;
};

Decoded decode(std::string_view text)
{
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, lead};
    // The length of the sequence and the range of its second byte, by
    // the lead byte; the other continuation bytes are 80 to BF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return {0, 0};
    }
    if (text.size() < length)
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(i);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return {0, 0};
        value = (value << 6) | (c & 0x3Fu);
    }
    return {length, value};
}

// The code points that a viewer may take as a line break, or that reorder
// the text around them.
bool fakes_lines_or_order(char32_t c)
{
    return c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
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
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        const Decoded d = decode(name);
        if (d.length == 0 || fakes_lines_or_order(d.code_point) ||
            (d.length == 1 && forbidden_in_name(static_cast<unsigned char>(name[0]))))
            out += '_';
        else
            out += name.substr(0, d.length);
        name.remove_prefix(d.length == 0 ? 1 : d.length);
    }
    for (auto it = out.rbegin(); it != out.rend() && (*it == '.' || *it == ' '); ++it)
        *it = '_';
    if (out.empty() || names_a_device(out))
        out.insert(out.begin(), '_');
    return out;
}

namespace {

// |text| cut to at most |limit| bytes, before a character: a well-formed
// UTF-8 sequence is one character, and so is each byte that begins none
// (in a name as a system gave it), as the rule reads them.
std::string_view cut(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t at = 0;
    for (;;) {
        const std::size_t length = std::max<std::size_t>(decode(text.substr(at)).length, 1);
        if (length > limit - at)
            return text.substr(0, at);
        at += length;
    }
}

// |part| after a cut: each trailing dot and space becomes '_', and a
// device name gets a '_' in front, as portable_name does; an empty part
// becomes "_". Its other bytes are kept, so that a name as a system gave
// it stays that name but for its cut end.
std::string finished(std::string part)
{
    for (auto it = part.rbegin(); it != part.rend() && (*it == '.' || *it == ' '); ++it)
        *it = '_';
    if (part.empty() || names_a_device(part))
        part.insert(part.begin(), '_');
    return part;
}

bool suffix_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// The length of the suffix of the last part |part| that a shortening keeps
// (file_name.h).
std::size_t suffix_length(std::string_view part)
{
    for (const char mark : {'-', '.'}) {
        const std::size_t at = part.rfind(mark);
        if (at == std::string_view::npos || at == 0)
            continue;
        const std::string_view tail = part.substr(at);
        if (tail.size() <= kMaxSuffixBytes && std::all_of(tail.begin(), tail.end(), suffix_byte))
            return tail.size();
    }
    return 0;
}

// |head| and then |tail| as one part of at most |limit| bytes, |head| cut
// as far as needed; portable when both are.
std::string bounded_part(std::string_view head, std::string_view tail,
                         std::size_t limit = kMaxNamePartBytes)
{
    std::size_t room = limit > tail.size() ? limit - tail.size() : 0;
    for (;;) {
        std::string part = std::string(cut(head, room));
        part += tail;
        part = finished(std::move(part));
        // Only a device name's '_' makes it longer than its pieces.
        if (part.size() <= limit || room == 0)
            return part;
        --room;
    }
}

// |directories| (portable parts joined by '/', or "") and then the part
// |last|, the directories cut from their end to keep the whole within
// kMaxPathBytes.
std::string with_directories(std::string_view directories, const std::string& last)
{
    if (directories.empty())
        return last;
    std::size_t room = kMaxPathBytes > last.size() + 1 ? kMaxPathBytes - last.size() - 1 : 0;
    for (;;) {
        std::string kept(cut(directories, room));
        while (!kept.empty() && kept.back() == '/')
            kept.pop_back();
        // The part where the cut fell may now end badly or name a device.
        const std::size_t slash = kept.rfind('/');
        const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
        if (kept.size() != directories.size() && from < kept.size())
            kept = kept.substr(0, from) + finished(kept.substr(from));
        if (kept.empty())
            return last;
        if (kept.size() + 1 + last.size() <= kMaxPathBytes || room == 0)
            return kept + '/' + last;
        --room;
    }
}

} // namespace

std::string portable_path(std::string_view path)
{
    std::string directories;
    std::string last;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty()) {
            if (!last.empty()) {
                if (!directories.empty())
                    directories += '/';
                directories += bounded_part(last, "");
            }
            last = portable_name(part);
        }
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    if (last.empty())
        return last;
    return with_directories(directories, bounded_name(last));
}

std::string bounded_name(std::string_view name)
{
    if (name.size() <= kMaxNamePartBytes)
        return std::string(name);
    const std::size_t suffix = name.size() - suffix_length(name);
    return bounded_part(name.substr(0, suffix), name.substr(suffix));
}

std::string numbered_name(std::string_view name, unsigned n)
{
    const std::size_t last = name.rfind('/');
    const std::size_t part = last == std::string_view::npos ? 0 : last + 1;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= part)
        dot = name.size();
    const std::string number = " (" + std::to_string(n) + ")";
    std::string out(name.substr(0, dot));
    out += number;
    out += name.substr(dot);
    // What the last part may take: its own bound, and what the folders
    // before it leave of the whole's.
    const std::size_t room =
        std::min(kMaxNamePartBytes, kMaxPathBytes > part ? kMaxPathBytes - part : 0);
    if (out.size() - part <= room)
        return out;
    // Too long: the number goes where it goes above, and the text before
    // the suffix (or before the extension, if that comes first) is cut.
    const std::string_view file = name.substr(part);
    std::size_t at = std::min(dot - part, file.size() - suffix_length(file));
    std::string tail = std::string(file.substr(at, dot - part - at)) + number +
                       std::string(file.substr(dot - part));
    if (tail.size() >= kMaxNamePartBytes) {
        // An extension too long to keep: the number at the end.
        at = file.size();
        tail = number;
    }
    // The text is cut so that the whole fits too, and the file stays in
    // its folders, wherever a character of it can stay before the number;
    // only where none can are the folders cut (with_directories).
    const std::size_t limit = tail.size() < room ? room : kMaxNamePartBytes;
    std::string numbered = bounded_part(file.substr(0, at), tail, limit);
    // A name that held " (n)" where the cut puts it already would come
    // back as it is: one character less before the number.
    if (numbered == file && numbered.size() > tail.size())
        numbered =
            bounded_part(cut(file.substr(0, at), numbered.size() - tail.size() - 1), tail, limit);
    return with_directories(name.substr(0, part == 0 ? 0 : part - 1), numbered);
}

std::string quoted_text(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const Decoded d = decode(text);
        const std::string_view sequence = text.substr(0, d.length == 0 ? 1 : d.length);
        const char c = sequence[0];
        const auto b = static_cast<unsigned char>(c);
        text.remove_prefix(sequence.size());
        if (d.length > 1) {
            if (fakes_lines_or_order(d.code_point)) {
                char escaped[7];
                std::snprintf(escaped, sizeof escaped, "\\u%04X",
                              static_cast<unsigned>(d.code_point));
                out += escaped;
            } else {
                out += sequence;
            }
            continue;
        }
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
            if (b < 0x20 || b == 0x7F || d.length == 0) {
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
