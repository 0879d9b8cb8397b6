#pragma once

// Helpers shared by the sync's source files: folders, cache-file reading and writing, and the checks that
// keep names from the service from naming anything outside an idea's folder.

#include "foundation/basics/JuceText.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace nr
{

juce::File CacheFolder();
juce::File IdeasRoot();
std::string FromJuce(const juce::String& text);
/** The base name of a path: after the last separator, before the last period. */
juce::String FileBase(const juce::String& path);

/** Parses a cache file (its text ends at the first zero byte); void when missing or not JSON. */
juce::var ReadJsonFile(const juce::File& file);
/** Writes the bytes (and one zero byte when asked) to a temporary file beside target, then renames it
    over target; false (target unchanged) on any failure. */
bool WriteBytesReplacing(const juce::File& target, const void* data, std::size_t size, bool zeroByte);

/** The "UUID" of an idea JSON, 32 zeros when absent. */
juce::String UuidText(const juce::var& json);
/** The stored user id and user name while a session key is stored, else both empty. */
void CurrentUser(juce::String& userId, juce::String& userName);
/** A non-empty "UserId" must equal userId; else a non-empty "UserName" must equal userName (letter case
    ignored); a file with neither belongs to whoever is logged on. */
bool OwnedByCurrentUser(const juce::var& json, const juce::String& userId, const juce::String& userName);

/** 32 lower-case hexadecimal digits. */
bool IsIdeaIdText(const juce::String& text);
/** "<uuid>.nr" for the idea's own valid UUID: the only document name taken from the service. */
bool IsIdeaDocumentName(const juce::String& fileName, const juce::String& uuid);
/** One plain file-name component: not empty, no separator, no "." or "..", no control character, no
    drive or absolute form. */
bool IsPlainFileComponent(const juce::String& name);
/** Where a download may come from: https on the service's own host, or http on a loopback address. */
bool IsAllowedDownloadUrl(const juce::URL& url);

} // namespace nr
