#pragma once

#include <unistd.h>

#include <string>

namespace nr::test
{

/** Writes line and a newline to standard output at once, unbuffered, so that the test reading this helper
    process's output sees it even when the process is killed right after. */
inline void SayLine(const std::string& line)
{
    const std::string text = line + "\n";
    (void)!write(STDOUT_FILENO, text.data(), text.size());
}

} // namespace nr::test
