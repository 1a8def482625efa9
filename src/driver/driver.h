// The command line and the run sequence of tolvan2png.
#pragma once

#include "base/outcome.h"

#include "base/sink.h"

// Writes the six-line banner to |sink| (standard output on the command
// line).
void print_banner(const Sink* sink = stdio_sink());

// Writes the usage text to |sink|, naming |program| as invoked.
void print_usage(const char* program, const Sink* sink = stdio_sink());

// Runs the whole job for the command line
//   [/D] <layer number> <level path> <output image path>
// with its messages to |sink| (standard output and standard error on the
// command line), and returns the exit status: 0 success, 2 when one of the run's own
// records could not be allocated, 1 on every other failure.
int run(int argc, const char* const* argv, const Sink* sink = stdio_sink());

// Whether run() on this command line prints the usage text and does
// nothing else: an argument vector that is not empty, with too few
// arguments or a layer argument other than "1" to "8".
bool usage_due(int argc, const char* const* argv);
