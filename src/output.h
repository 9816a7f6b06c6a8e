// The result register `output` and the history of earlier results.
#pragma once

#include <cstddef>

#include "num.h"

// The current result; its type and base are the calculator's mode.  The
// scanner also reads number text into it, so within a line it may hold the
// last number read; `output_get` restores it from the history.
extern num output;

void output_get();
void output_push();
void output_pop();

// Start-up state: empty history, signed decimal zero in `output` and as the
// fallback value.
void output_reset();

// History entries live in blocks of this many, one allocation per block.
inline constexpr std::size_t output_block_entries = 16384;

// Introspection for tests.
std::size_t output_depth();
num output_fallback();
