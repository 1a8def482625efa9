// fuzz_tileset_choice: which file of a folder a level gets as its
// tileset (choose_tileset, level/level.h), on untrusted names.
//
// The input is a list of names, each one byte of length (0 to 255) and
// then its bytes, the last one cut where the input ends: the first is the
// tileset name that the level holds, the rest the names that its folder
// holds, any bytes (a NUL or a line end too: a name crosses into the core
// whole). The choice must be the one its header describes, checked here
// against the definition written out once more:
//   exact       names[index] is the name, and no earlier one is
//   other_case  no name is, and names[index] is the only one that matches
//               in another letter case (ASCII letters only)
//   none        no name matches, in any letter case
//   ambiguous   no name is, and two or more match in other letter cases
// and it must depend only on the names that match: the same names in
// reverse order, or without every name that does not match, give the same
// answer and the same file, so that no other name of the folder can change
// which tileset a level gets. When ambiguous, the line naming them lists
// exactly the matching names, sorted by their bytes. A broken promise
// traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "level/level.h"

namespace {

void check(bool promise)
{
    if (!promise)
        __builtin_trap();
}

// One letter case for the ASCII letters, written apart from the core's.
bool same_but_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        const bool letter = (x | 0x20) >= 'a' && (x | 0x20) <= 'z';
        if (x != y && !(letter && (x ^ y) == 0x20))
            return false;
    }
    return true;
}

// The file chosen, or "" when none is.
std::string chosen(const TilesetChoice& choice, std::span<const std::string> names)
{
    const bool found =
        choice.match == TilesetMatch::exact || choice.match == TilesetMatch::other_case;
    return found ? names[choice.index] : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> list;
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        list.emplace_back(reinterpret_cast<const char*>(data) + at + 1, length);
        at += 1 + length;
    }
    if (list.empty())
        return 0;
    const std::string name = list.front();
    const std::vector<std::string> names(list.begin() + 1, list.end());

    std::size_t exact = names.size();
    std::vector<std::string> matching;
    std::size_t other_case = names.size();
    std::size_t other_cases = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        check(same_name_but_case(names[i], name) == same_but_case(names[i], name));
        check(same_name_but_case(name, names[i]) == same_name_but_case(names[i], name));
        if (!same_but_case(names[i], name))
            continue;
        matching.push_back(names[i]);
        if (names[i] == name) {
            exact = std::min(exact, i);
        } else if (other_cases++ == 0) {
            other_case = i;
        }
    }

    const TilesetChoice choice = choose_tileset(name, names);
    switch (choice.match) {
    case TilesetMatch::exact:
        check(choice.index == exact);
        break;
    case TilesetMatch::other_case:
        check(exact == names.size() && other_cases == 1 && choice.index == other_case);
        break;
    case TilesetMatch::none:
        check(matching.empty() && choice.index == 0);
        break;
    case TilesetMatch::ambiguous:
        check(exact == names.size() && other_cases >= 2 && choice.index == 0);
        break;
    default:
        check(false);
    }

    const std::vector<std::string> reversed(names.rbegin(), names.rend());
    const TilesetChoice backwards = choose_tileset(name, reversed);
    check(backwards.match == choice.match && chosen(backwards, reversed) == chosen(choice, names));
    const TilesetChoice alone = choose_tileset(name, matching);
    check(alone.match == choice.match && chosen(alone, matching) == chosen(choice, names));

    if (choice.match == TilesetMatch::ambiguous) {
        std::sort(matching.begin(), matching.end());
        std::string expected = "Several files match the tileset name in other letter cases:";
        for (std::size_t i = 0; i < matching.size(); ++i)
            (expected += i == 0 ? " " : ", ") += matching[i];
        check(ambiguous_tileset_text(name, names) == expected);
    }
    return 0;
}
