/*
 * Maps an outcome to its name, by position in a table, and to a process exit status.
 */
#include "base/outcome.h"

#include <array>
#include <cstddef>

namespace {

// Kept in the order of the enumerators, since outcome_name indexes by value. The assertion below
// compares only the count, so a swapped pair would compile and misname both.
constexpr std::array<const char*, 27> kNames = {
    "done",           "record_not_allocated", "out_of_memory",        "cannot_open",
    "read_failed",    "wrong_magic",          "stream_damaged",       "stream_short",
    "over_budget",    "level_format",         "tileset_name_refused", "layer_dimensions",
    "stream4_size",   "stream3_size",         "layer_not_defined",    "tileset_ambiguous",
    "tileset_format", "tileset_no_image",     "would_replace_input",  "cannot_create",
    "write_failed",   "library_error",        "beyond_limit",         "bad_request",
    "no_layer",       "layer_empty",          "layer_too_large",
};
static_assert(kNames.size() == static_cast<std::size_t>(Outcome::layer_too_large) + 1);

} // namespace

const char* outcome_name(Outcome outcome)
{
    const auto i = static_cast<std::size_t>(outcome);
    return i < kNames.size() ? kNames[i] : "unknown";
}

int exit_status(Outcome outcome)
{
    switch (outcome) {
    case Outcome::done:
        return 0;
    case Outcome::record_not_allocated:
        return 2;
    // An outcome added later ends up here, as a plain failure.
    default:
        return 1;
    }
}
