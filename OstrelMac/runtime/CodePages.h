#pragma once
// Lets go of the resident pages of a shared library's code once what uses it has gone idle: the
// pages stay in the page cache and come back at the next call, at a minor fault each, while the
// process stops holding them (a speech runtime of tens of megabytes used once a turn holds 17 MB
// of code between turns otherwise). Only the library's executable mappings that hold no page of
// the process's own (a debugger's breakpoint, a text relocation) are let go, so nothing but what
// the file holds is dropped. Linux; elsewhere it does nothing. Any thread; reads /proc, so never
// the GUI thread.

#include <cstddef>

namespace ostrel {

// The kilobytes let go of the code of the library that holds `symbol`.
std::size_t releaseCodePages(const void* symbol);

} // namespace ostrel
