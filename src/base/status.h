// The statuses that the stages return. Functions return them as int, so
// that a caller can pass any of them on unchanged.
#pragma once

inline constexpr int kSuccess = 0;
// A failure, already reported where it was found.
inline constexpr int kFailure = 1;
// Memory ran out; reported, except where a contract says it is silent.
inline constexpr int kOutOfMemory = 2;
