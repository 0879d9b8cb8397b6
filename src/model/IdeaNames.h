#pragma once

#include <string>

namespace nr
{

/** The two word lists of random idea names, 100 lower-case words each; a drawn index picks the word at
    that position, so their order is fixed. */
extern const char* const IdeaNameAdjectives[100];
extern const char* const IdeaNameNouns[100];

/** An adjective, one space and a noun, drawn with the C library's rand(): the adjective from the first
    draw, the noun from the second, each modulo 100. Whoever wants repeatable names seeds with srand. */
std::string MakeRandomIdeaName();

} // namespace nr
