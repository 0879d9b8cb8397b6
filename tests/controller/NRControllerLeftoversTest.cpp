// What killed runs leave in an idea's folder goes when the idea opens again: takes, conversions and merges the
// saved document no longer names, an import it was never saved with, a conversion's temporary file. Nothing the
// program did not make goes with them.
#include "CloudControllerTest.h"

#include "engine/TakeJournal.h"
#include "engine/formats/ConversionFile.h"

#include <sys/stat.h>

namespace nr::test
{
namespace
{

using LeftoversTest = CloudControllerTest;

/** True while the entry itself is there, whatever it is (a link to nothing included). */
bool Present(const juce::File& file)
{
    struct stat info = {};
    return ::lstat(file.getFullPathName().toRawUTF8(), &info) == 0;
}

TEST_F(LeftoversTest, WhatTheIdeaMadeAndNoLongerNamesGoesWhenItOpensAndNothingItDidNotMakeGoes)
{
    const auto idea = NewIdeaWithAudio(1.0); // track 1 plays "sine1.flac"
    const juce::File document(controller->GetDocumentPath());
    const auto audio = IdeaFolder(idea).getChildFile("Audio");
    const auto hex = document.getFileNameWithoutExtension();
    controller->SetModel(nullptr);
    const auto named = audio.findChildFiles(juce::File::findFiles, false, "*");
    ASSERT_FALSE(named.isEmpty());

    const auto audioBytes = WriteSineWav(temp / "bytes.wav", 0.2);
    const auto saved = document.getLastModificationTime();
    const auto make = [&](const juce::String& name, const juce::Time& time)
    {
        const auto file = audio.getChildFile(name);
        EXPECT_TRUE(audioBytes.copyFileTo(file));
        EXPECT_TRUE(file.setLastModificationTime(time));
        return file;
    };
    const auto before = saved - juce::RelativeTime::minutes(1);

    // Left by saves whose deletion step a kill cut short: files named as the idea names them, older than its
    // document. An import the idea was never saved with, marked as one. A killed conversion's temporary files.
    std::vector<juce::File> gone = {
        make("Track 1.flac", before),                 // a take of track 1
        make("Track 2(3).flac", before),              // a later take of track 2
        make("Track 1 (2).flac", before),             // a take's conversion
        make("Track 2(3) (2).wav", before),           // the conversion of a later take, as WAV
        make(hex + "Tracks 01.flac", before),         // a merge of tracks 1 and 2
        make(hex + "Tracks Bounce (2).flac", before), // a second merge of every track
        make("song.flac", saved + juce::RelativeTime::minutes(1)),
        ConversionFile::TemporaryFor(audio.getChildFile("song (2).flac")),
        ConversionFile::TemporaryFor(audio.getChildFile("Track 1(4).wav")),
    };
    TakeJournal mark;
    mark.take = "song.flac";
    mark.track = 1;
    mark.start = 0;
    mark.imported = true;
    mark.importEnded = true;
    ASSERT_TRUE(mark.Write(TakeJournal::For(audio.getChildFile("song.flac"))));
    // An import whose journal does not say it ended: its job may still write it.
    TakeJournal unended = mark;
    unended.take = "song (4).flac";
    unended.importEnded = false;
    ASSERT_TRUE(gone[7].replaceWithText("half a conversion"));
    ASSERT_TRUE(gone[8].replaceWithText("half a conversion"));

    // The user's own, each of which stays: names the idea does not give, a file newer than the document (what a
    // download puts in place before its document), links, folders, other hidden files.
    TempFolder elsewhere;
    const auto mine = audioBytes.getSiblingFile("mine.flac");
    ASSERT_TRUE(audioBytes.copyFileTo(mine));
    std::vector<juce::File> stays = {
        make("my song.wav", before),
        make("Track 5.flac", before),     // no track is named so
        make("Track 1 mix.flac", before), // not a take's number
        make("song (3).flac", before),    // named like an import, but nothing marks it as one
        make("song (4).flac", before),    // an import not marked as ended
        make("Track 1(7).flac", saved + juce::RelativeTime::minutes(1)),
        make("Track 1.aiff", before),
        audio.getChildFile(".x.converting"),
        audio.getChildFile(".notes.txt.converting"),
        audio.getChildFile(".y.flac.converting"), // a link to a file of the user's
        audio.getChildFile("Track 1(5).flac"),    // the same
        audio.getChildFile(".z.wav.converting"),  // a folder
        audio.getChildFile("Track 1(6).flac"),    // a folder
    };
    ASSERT_TRUE(unended.Write(TakeJournal::For(stays[4])));
    ASSERT_TRUE(stays[7].replaceWithText("the user's"));
    ASSERT_TRUE(stays[8].replaceWithText("the user's"));
    ASSERT_TRUE(mine.createSymbolicLink(stays[9], true));
    ASSERT_TRUE(mine.createSymbolicLink(stays[10], true));
    ASSERT_TRUE(stays[11].createDirectory());
    ASSERT_TRUE(stays[12].createDirectory());

    ASSERT_EQ(controller->CreateOrLoadModel(document.getFullPathName().toStdString(), true, idea, false),
              kResult_Success);
    for (const auto& file : gone)
        EXPECT_FALSE(Present(file)) << file.getFileName();
    EXPECT_FALSE(TakeJournal::For(audio.getChildFile("song.flac")).exists());
    for (const auto& file : stays)
        EXPECT_TRUE(Present(file)) << file.getFileName();
    EXPECT_TRUE(mine.existsAsFile());
    for (const auto& file : named)
        EXPECT_TRUE(file.existsAsFile()) << file.getFileName();
    EXPECT_FALSE(controller->IsTrackEmpty(0));
}

} // namespace
} // namespace nr::test
