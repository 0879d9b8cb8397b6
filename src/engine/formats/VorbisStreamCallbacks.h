#pragma once

#include <vorbis/vorbisfile.h>

namespace nr
{

/** The callbacks through which libvorbisfile reads a juce::InputStream: open with the stream as the data
    source (ov_open_callbacks(&stream, ...)); the stream is not closed by ov_clear. Reads are capped at 1 MB a
    call, and a seek the stream refuses fails. */
ov_callbacks VorbisStreamCallbacks();

} // namespace nr
