#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace nr
{

/** What a file's first bytes show it to be, whatever its name says. */
struct AudioContent
{
    /** The extension of the engine's format that reads such bytes (".wav", ".aiff", ".flac", ".ogg" or ".mp3");
        empty when they are none of those. */
    juce::String extension;
    /** A known format or encoding that the engine does not read, named for the user ("Opus audio in an Ogg
        stream", "A-law audio in a WAV file"); empty when the bytes are one the engine reads, or nothing known. */
    juce::String unsupported;
};

/** Looks at the start of stream (its headers; for bytes with no header, whether MP3 frames follow each other
    there) and says what it holds. */
AudioContent IdentifyAudioContent(juce::InputStream& stream);

/** The engine's format (of formats) that reads stream by what it holds, or, when it holds nothing known, the
    one that the extension of name gives; null when the bytes are a format the engine does not read. content
    says what the bytes showed. */
juce::AudioFormat* FindFormatByContent(juce::AudioFormatManager& formats, juce::InputStream& stream,
                                       const juce::File& name, AudioContent& content);

/** A reader of file through the format that FindFormatByContent gives, or null; content (when given) says what
    the bytes showed. The file is read through a RegularFileStream: anything but a regular file (a pipe, a device)
    is refused without a wait. */
juce::AudioFormatReader* CreateReaderByContent(juce::AudioFormatManager& formats, const juce::File& file,
                                               AudioContent* content = nullptr);

} // namespace nr
