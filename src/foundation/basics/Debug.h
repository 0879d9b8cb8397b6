#pragma once

#include <juce_core/juce_core.h>

#include <sstream>
#include <string>

namespace nr
{

/** The one log helper. Goes to the installed file logger, else to standard error with a line feed; every
    line of the text gets the local date and time to the millisecond in front ("2026-03-01 14:05:09.042 ").
    Safe from any thread except the audio thread (it may block and write files). */
void dbg_message(const std::ostringstream& stream);
void dbg_message(const std::string& text);

/** Replaces the installed file logger. With a non-empty path a new file logger is created on that
    file (folder and file created when missing, an existing file appended to) with the banner as its
    first entry; with an empty path none is installed. Safe against threads logging meanwhile. */
void SetLogFile(const std::string& path, const std::string& banner);

/** True while a file logger is installed. */
bool HasLogFile();

/** With discard set every log line is dropped, JUCE's own messages too (dbg_message still makes its text
    well-formed first), until it is cleared: for a program that feeds hostile input in bulk, whose loaders log
    every refusal, where stamping and writing the lines would take most of the time. */
void SetLogDiscard(bool discard);

} // namespace nr
