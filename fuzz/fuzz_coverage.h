// A child process's coverage kept however the child ends (fuzz_coverage.cpp).
#pragma once

// In the parent, before the fork: false when the build has no counters.
bool coverage_prepare();
// In the child, first thing after the fork: the pages that hold the
// counters become a block the parent can read, even after the child was
// killed by a signal.  A process the child forks gets a private copy again.
void coverage_share_in_child();
// In the parent once the child has ended: each count the larger of its own
// and the child's.
void coverage_take_from_child();
