// The standard descriptors 0, 1 and 2, made sure of before a program opens
// anything of its own.
//
// pipe and open hand out the lowest free descriptors.  A program started with
// standard input or output closed (counterrace <&- >&-) would get its first
// pipe there: every printf would then put bytes into a semaphore, every one
// a token.  A program that fills each gap with /dev/null first keeps its
// pipes and files above 2, and what it prints goes nowhere, as it would have.
#pragma once

namespace stdfds {

// Opens /dev/null on each of 0, 1 and 2 that is closed.  False when one of
// them could not be opened.
bool take_standard_descriptors();

}  // namespace stdfds
