/*
 * Maps an outcome to its name through a table and to an exit status through a switch.
 */
#include "base/outcome.h"

#include <cstddef>
#include <iterator>

namespace {

#define TOLVAN_OUTCOME_NAME(name) #name,
// Expanded in the enum's order, so entry i names value i: 0 gives "done".
constexpr const char* kNames[] = {TOLVAN_OUTCOMES(TOLVAN_OUTCOME_NAME)};
#undef TOLVAN_OUTCOME_NAME

} // namespace

const char* outcome_name(Outcome outcome)
{
    const auto i = static_cast<std::size_t>(outcome);
    return i < std::size(kNames) ? kNames[i] : "unknown";
}

int exit_status(Outcome outcome)
{
    switch (outcome) {
    case Outcome::done:
        return 0;
    case Outcome::record_not_allocated:
        return 2;
    // A number that is no value also ends here.
    default:
        return 1;
    }
}
