/*
 * Exercises the settings store against real files in the user's data and documents folders. A
 * typical test drives a local store through Initialize, some setters and Finalize, then reads the
 * file itself or opens another store to see what reached the disk. The fixture deletes both
 * folders before and after a test, so none depends on values stored by another. The log file, the
 * program kind, the base of the common data, the held sync and an environment variable belong to
 * the whole process, so a test that changes one has to put it back. Two tests also bound how long
 * a blocked write may keep the caller.
 */
#include "foundation/settings/AppConfig.h"
#include "SettingsSyncHold.h"
#include "TestSupport.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/ProgramKind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nr
{
namespace
{

/** A private store for one test; the process-wide singleton stays untouched. */
class TestAppConfig : public AppConfig
{
public:
    // Public, so that one test can build several stores, for example one that writes and a fresh
    // one that reads back without the first one's memory.
    TestAppConfig() = default;
};

juce::File UserData()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
}

class AppConfigTest : public ::testing::Test
{
protected:
    // Also clears what an interrupted run left behind. The results are dropped because the folders
    // need not exist.
    void SetUp() override
    {
        dataFolder = UserData().getChildFile("Norvane");
        (void)dataFolder.deleteRecursively();
        (void)IdeasFolder().deleteRecursively();
    }
    // The log lies inside the data folder, so logging is switched off before that folder is
    // deleted. The program kind goes back to Standalone because the logging test changes it.
    void TearDown() override
    {
        SetLogFile("", "");
        SetProgramKind(ProgramKind::Standalone);
        (void)dataFolder.deleteRecursively();
        (void)IdeasFolder().deleteRecursively();
    }
    // Static, because the lambda that builds document paths in the damaged-file test captures
    // nothing and still calls it.
    static juce::File IdeasFolder()
    {
        return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Norvane Ideas");
    }
    // Built without asking the store, so that a change of the store's own path shows up as a
    // failure.
    juce::File SettingsFile() const { return dataFolder.getChildFile("Norvane.settings"); }

    juce::File dataFolder;
};

// Before Initialize the setters used here must neither change an answer nor create the settings
// file or the session key file. The two cached flags behave differently once set, see
// CachedKeysAnswerFromMemory.
TEST_F(AppConfigTest, ClosedStoreGivesFixedAnswersAndIgnoresSetters)
{
    TestAppConfig config;
    EXPECT_FALSE(config.IsOpen());
    config.SetUsername("someone");
    config.SetAudioLatency(77);
    config.SetApiSessionKey("secret");
    config.SetIsInitialLaunch(false);
    config.SetIdleTimerFrequencyMs(5);
    EXPECT_EQ(config.GetUsername(), "");
    EXPECT_EQ(config.GetUserId(), "");
    EXPECT_EQ(config.GetAudioLatency(), -1);
    EXPECT_EQ(config.GetApiSessionKey(), "");
    EXPECT_TRUE(config.GetIsInitialLaunch());
    // A closed store answers 0 here, while an open one without this key answers 20000.
    EXPECT_EQ(config.GetIdleTimerFrequencyMs(), 0);
    EXPECT_EQ(config.GetLastSyncTimeMs(), 0);
    EXPECT_EQ(config.GetIdeaSpaceSort(), 1);
    EXPECT_EQ(config.GetCloudSyncMode(), 0);
    EXPECT_TRUE(config.GetLastIdeaUuid().isNull());
    EXPECT_EQ(config.GetLastIdeaPath(), "");
    EXPECT_FALSE(config.GetEnableLowFramerate());
    EXPECT_FALSE(config.GetEnableDebugLogging());
    EXPECT_FALSE(config.GetInputEcho());
    EXPECT_FALSE(config.GetFollowHostTimeline());
    // GetViewData has no result to tell that nothing is stored; it leaves its arguments alone. The
    // odd starting values make any write to them visible.
    juce::Rectangle<int> bounds(1, 2, 3, 4);
    int mode = 9;
    config.SetViewData({5, 6, 7, 8}, 1);
    config.GetViewData(bounds, mode);
    EXPECT_EQ(bounds, juce::Rectangle<int>(1, 2, 3, 4));
    EXPECT_EQ(mode, 9);
    EXPECT_FALSE(SettingsFile().exists());
    EXPECT_FALSE(config.GetSessionKeyFile().exists());
}

// SetUp has removed the data folder, so Initialize has to open a store with no file behind it.
TEST_F(AppConfigTest, EmptyFileGivesEveryDefault)
{
    TestAppConfig config;
    config.Initialize();
    ASSERT_TRUE(config.IsOpen());
    EXPECT_EQ(config.GetAudioLatency(), -1);
    EXPECT_FALSE(config.GetInputEcho());
    EXPECT_FALSE(config.GetFollowHostTimeline());
    EXPECT_EQ(config.GetIdeaSpaceSort(), 1);
    EXPECT_TRUE(config.GetIsInitialLaunch());
    EXPECT_EQ(config.GetUserId(), "");
    EXPECT_EQ(config.GetUsername(), "");
    EXPECT_EQ(config.GetIdleTimerFrequencyMs(), 20000);
    EXPECT_EQ(config.GetLastSyncTimeMs(), 0);
    EXPECT_EQ(config.GetApiSessionKey(), "");
    EXPECT_TRUE(config.GetLastIdeaUuid().isNull());
    EXPECT_EQ(config.GetLastIdeaPath(), "");
    EXPECT_EQ(config.GetCloudSyncMode(), 0);
    EXPECT_FALSE(config.GetEnableLowFramerate());
    EXPECT_FALSE(config.GetEnableDebugLogging());
    juce::Rectangle<int> bounds(1, 2, 3, 4);
    int mode = 9;
    config.GetViewData(bounds, mode);
    EXPECT_EQ(bounds, juce::Rectangle<int>(1, 2, 3, 4));
    EXPECT_EQ(mode, 9);
    config.Finalize();
    EXPECT_FALSE(config.IsOpen());
}

// Checks the stored XML as well as the round trip: a renamed key or a changed format would still
// read back correctly through the same class, but would lose the settings in existing files.
TEST_F(AppConfigTest, EveryKeyIsWrittenAndReadBack)
{
    // Mixed case on purpose: the id is stored from its parsed value, so the file must hold it in
    // lower case.
    const juce::Uuid uuid("0123456789abcdef0123456789ABCDEF");
    {
        TestAppConfig config;
        config.Initialize();
        config.SetAudioLatency(512);
        config.SetInputEcho(true);
        config.SetViewData({10, 20, 320, 480}, 3);
        config.SetFollowHostTimeline(true);
        config.SetIdeaSpaceSort(7);
        config.SetIsInitialLaunch(false);
        config.SetUserId("u-1");
        config.SetUsername("Zoë");
        config.SetIdleTimerFrequencyMs(1500);
        // Larger than 2147483647, so a 32-bit step anywhere on the way would change it.
        config.SetLastSyncTimeMs(1700000000123);
        config.SetApiSessionKey("s3cr3t");
        config.SetLastIdeaUuid(uuid);
        config.SetLastIdeaPath("/ideas/a/a.nr");
        config.SetCloudSyncMode(2);
        config.SetEnableLowFramerate(true);
        config.Finalize();
    }
    const auto xml = juce::parseXML(SettingsFile());
    ASSERT_NE(xml, nullptr);
    // Returns a marker for a missing key, since an empty string could also be a stored value.
    auto valueOf = [&xml](const char* key)
    {
        for (auto* e : xml->getChildIterator())
            if (e->getStringAttribute("name") == key)
                return e->getStringAttribute("val");
        return juce::String("<absent>");
    };
    EXPECT_EQ(valueOf("LastIdeaUuid"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(valueOf("IdleTimerFrequencyMs"), "1500");
    EXPECT_EQ(valueOf("LastSyncTimeMs"), "1700000000123");
    EXPECT_EQ(valueOf("ApiSessionKey"), "<absent>");
    // The framework keeps an XML value as a child element of the key's entry.
    const juce::XmlElement* viewData = nullptr;
    for (auto* e : xml->getChildIterator())
        if (e->getStringAttribute("name") == "ViewData")
            viewData = e->getChildByName("ViewData");
    ASSERT_NE(viewData, nullptr);
    // The attributes are compared by index below, so their order counts as well as their number.
    ASSERT_EQ(viewData->getNumAttributes(), 5);
    const char* names[] = {"X", "Y", "Width", "Height", "DisplayMode"};
    const char* values[] = {"10", "20", "320", "480", "3"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(viewData->getAttributeName(i), names[i]);
        EXPECT_EQ(viewData->getAttributeValue(i), values[i]);
    }
    // A missing ApiSessionKey entry would not rule out the key standing under another name, so the
    // whole text is searched.
    EXPECT_FALSE(SettingsFile().loadFileAsString().contains("s3cr3t"));

    struct stat info
    {
    };
    TestAppConfig config;
    // The path of the key file is available from a store that is not open yet.
    ASSERT_EQ(::stat(config.GetSessionKeyFile().getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    config.Initialize();
    EXPECT_EQ(config.GetAudioLatency(), 512);
    EXPECT_TRUE(config.GetInputEcho());
    EXPECT_TRUE(config.GetFollowHostTimeline());
    juce::Rectangle<int> bounds;
    int mode = 0;
    config.GetViewData(bounds, mode);
    EXPECT_EQ(bounds, juce::Rectangle<int>(10, 20, 320, 480));
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(config.GetIdeaSpaceSort(), 7);
    EXPECT_FALSE(config.GetIsInitialLaunch());
    EXPECT_EQ(config.GetUserId(), "u-1");
    EXPECT_EQ(config.GetUsername(), "Zoë");
    EXPECT_EQ(config.GetIdleTimerFrequencyMs(), 1500);
    EXPECT_EQ(config.GetLastSyncTimeMs(), 1700000000123);
    EXPECT_EQ(config.GetApiSessionKey(), "s3cr3t");
    EXPECT_EQ(config.GetLastIdeaUuid(), uuid);
    EXPECT_EQ(config.GetLastIdeaPath(), "/ideas/a/a.nr");
    EXPECT_EQ(config.GetCloudSyncMode(), 2);
    EXPECT_TRUE(config.GetEnableLowFramerate());

    // An empty key removes the file instead of leaving an empty one behind.
    config.SetApiSessionKey("");
    EXPECT_EQ(config.GetApiSessionKey(), "");
    EXPECT_FALSE(config.GetSessionKeyFile().exists());
}

// Parsing takes the leading digits and stops at the first other character: "250ms" gives 250 and
// "abc" gives 0. A key that is present but empty also gives 0, so the default of 20000 is only for
// a missing key.
TEST_F(AppConfigTest, NumbersStoredAsTextAreParsedFromTheStart)
{
    struct Case
    {
        const char* text;
        // A value of -1 skips the check: 9000000000 does not fit an int, whereas the 64-bit sync
        // time must return it whole.
        int idle;
        std::int64_t sync;
    };
    const Case cases[] = {{"250ms", 250, 250}, {"abc", 0, 0}, {"", 0, 0}, {"9000000000", -1, 9000000000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        {
            // Writes the texts through the framework's own class, because the store's setters take
            // numbers and could not produce them.
            juce::PropertiesFile::Options options;
            options.storageFormat = juce::PropertiesFile::storeAsXML;
            juce::PropertiesFile raw(SettingsFile(), options);
            raw.setValue("IdleTimerFrequencyMs", c.text);
            raw.setValue("LastSyncTimeMs", c.text);
            ASSERT_TRUE(raw.save());
        }
        TestAppConfig config;
        config.Initialize();
        if (c.idle >= 0)
        {
            EXPECT_EQ(config.GetIdleTimerFrequencyMs(), c.idle);
        }
        EXPECT_EQ(config.GetLastSyncTimeMs(), c.sync);
        config.Finalize();
    }
}

// A flag set before Initialize outlives the opening, because Initialize does not replace a cached
// value with the stored one. That value is not written later either, so a new store, whose cache
// is empty, still finds the old one in the file. In the calls here the setters return the value
// they were given.
TEST_F(AppConfigTest, CachedKeysAnswerFromMemory)
{
    {
        TestAppConfig writer;
        writer.Initialize();
        writer.SetInputEcho(false);
        writer.SetFollowHostTimeline(false);
        writer.Finalize();
    }
    TestAppConfig config;
    EXPECT_TRUE(config.SetInputEcho(true)); // closed: only the cache changes
    EXPECT_TRUE(config.GetInputEcho());
    EXPECT_TRUE(config.SetFollowHostTimeline(true));
    config.Initialize();
    EXPECT_TRUE(config.GetInputEcho()); // the file still says false
    EXPECT_TRUE(config.GetFollowHostTimeline());
    EXPECT_FALSE(config.SetInputEcho(false));
    EXPECT_FALSE(config.GetInputEcho());
    config.Finalize();

    TestAppConfig fresh;
    fresh.Initialize();
    EXPECT_FALSE(fresh.GetInputEcho());
    EXPECT_FALSE(fresh.GetFollowHostTimeline()); // the value set while closed was never written
}

TEST_F(AppConfigTest, ChangesAreWrittenBySaveAndByFinalize)
{
    TestAppConfig config;
    config.Initialize();
    config.SetUsername("first");
    // A file that does not exist yet reads as an empty string, so this holds whether or not the
    // file has been made.
    EXPECT_FALSE(SettingsFile().loadFileAsString().contains("first")); // written 3 s after a change
    config.Save();
    EXPECT_TRUE(SettingsFile().loadFileAsString().contains("first"));
    config.SetUsername("second");
    config.Finalize();
    EXPECT_TRUE(SettingsFile().loadFileAsString().contains("second"));
    config.Save(); // closed: nothing happens
    // A store can be opened again after Finalize, and the second call must not discard or reload
    // anything.
    config.Initialize();
    config.Initialize(); // already open: nothing happens
    EXPECT_EQ(config.GetUsername(), "second");
}

// The lock is taken in a forked process because fcntl locks belong to a process: a second lock
// from this one would be granted at once and Save would have nothing to wait for.
TEST_F(AppConfigTest, AWriteWaitsABoundedTimeForAnotherProcessAndChangesAreWrittenWithoutTheCaller)
{
    TestAppConfig config;
    config.Initialize();
    // This starts the save delay. The child must hold the lock before the delay ends, or the
    // background write would put the change on disk first.
    config.SetUsername("first");

    // Another process (a plug-in's host, say) holds the settings file's lock; it lets go when told, or after 8 s.
    int ready[2], release[2];
    // The child writes one byte to the first pipe once it has the lock; the parent closes the
    // second one to make it let go.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // Built before the fork, so that the child need not allocate memory. The child keeps to plain
    // system calls and leaves with _exit, since a lock held by another thread at the fork would
    // stay locked in the copy, and a normal exit would run the test program's cleanup twice.
    const std::string lockPath = SettingsFile().getFullPathName().toStdString() + ".lock";
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        close(ready[0]);
        // The child's own copy of the write end has to go, or the pipe would stay open and the
        // parent's close would never wake the poll below.
        close(release[1]);
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        // With start and length zero the lock covers the whole file, however long it grows.
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLKW, &whole) != 0)
            _exit(1);
        const char c = 'x';
        (void)!write(ready[1], &c, 1);
        // The parent sends nothing: its close arrives as a hang-up, which poll reports without
        // being asked. The time limit ends the child even if the test stops early, and its exit
        // drops the lock.
        pollfd until = {release[0], POLLIN, 0};
        (void)poll(&until, 1, 8000);
        _exit(0);
    }
    // With this copy closed, a child that fails before writing makes the read below return 0
    // instead of blocking forever.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);

    const auto t0 = std::chrono::steady_clock::now();
    config.Save();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound shows that Save did wait for the lock instead of giving up at once, the
    // upper one that it gave up. The change must not be in the file afterwards.
    EXPECT_GE(waited, AppConfig::kLockWaitMs - 100);
    EXPECT_LT(waited, AppConfig::kLockWaitMs + 1500);
    EXPECT_FALSE(SettingsFile().loadFileAsString().contains("first"));

    close(release[1]);
    int status = -1;
    // Waiting for the child's end guarantees that its lock is gone before the next Save, and
    // leaves no zombie process.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    config.Save(); // the change not written stays to be written
    EXPECT_TRUE(SettingsFile().loadFileAsString().contains("first"));

    // A change is written a few seconds later with nobody calling Save, also where no message loop runs.
    config.SetUsername("second");
    // The deadline only matters on failure; the loop ends as soon as the text appears.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AppConfig::kSaveDelayMs + 5000);
    while (!SettingsFile().loadFileAsString().contains("second") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(SettingsFile().loadFileAsString().contains("second"));
    config.Finalize();
}

// Three changes meet one stuck write: the first is inside it, the second is saved on the caller's
// thread and the third is left to Finalize. Both callers must return within their bounds, and the
// file must end up with the third.
TEST_F(AppConfigTest, AWriteTheDiskHoldsUpHoldsUpNeitherALaterSaveNorTheCloseAndLandsOnceTheDiskAnswers)
{
    using Hold = nr::test::SettingsSyncHold;
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point t)
    { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(); };
    TestAppConfig config;
    config.Initialize();
    config.SetUsername("first");

    // The store's job writes the change, and the disk holds that write in its sync.
    Hold::Held() = true;
    // Read before the save starts, so that a higher number means a write has since arrived in the
    // held sync.
    const int waiting = Hold::Waiting().load();
    config.SaveInBackground();
    const auto reached = Clock::now() + std::chrono::seconds(10);
    while (Hold::Waiting().load() == waiting && Clock::now() < reached)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // If no write were stuck here, the time limits below would be met by an idle disk and show
    // nothing.
    ASSERT_GT(Hold::Waiting().load(), waiting) << "the write never reached the disk";

    // A save on the caller's thread waits for the write under way as long as for another process's hold.
    config.SetUsername("second");
    auto t0 = Clock::now();
    config.Save();
    EXPECT_LT(msSince(t0), AppConfig::kLockWaitMs + 1000);

    // The close waits its bound (the write under way and the last one), no longer, and the writes go on
    // without it.
    config.SetUsername("third");
    t0 = Clock::now();
    config.Finalize();
    EXPECT_LT(msSince(t0), AppConfig::kLastWriteWaitMs + 1000);
    EXPECT_FALSE(config.IsOpen());
    // Closed and finished are separate states: after Finalize the store can still be writing, and
    // only IsWriting tells when the file is complete.
    EXPECT_TRUE(config.IsWriting());

    // The disk answers: the last change lands.
    Hold::Held() = false;
    const auto landed = Clock::now() + std::chrono::seconds(20);
    while (config.IsWriting() && Clock::now() < landed)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(config.IsWriting());
    EXPECT_TRUE(SettingsFile().loadFileAsString().contains("third"));
}

// The store is never opened here, so the extension works without a settings file. A missing dot is
// added and an existing one is not doubled.
TEST_F(AppConfigTest, RecordingExtension)
{
    TestAppConfig config;
    EXPECT_EQ(config.GetRecordingExtension(), ".flac");
    config.SetRecordingExtension("mp3");
    EXPECT_EQ(config.GetRecordingExtension(), ".mp3");
    config.SetRecordingExtension(".ogg");
    EXPECT_EQ(config.GetRecordingExtension(), ".ogg");
    config.SetRecordingExtension(""); // only the dot is put in front, the default does not come back
    EXPECT_EQ(config.GetRecordingExtension(), ".");
    EXPECT_EQ(config.GetRenderExtension(), ".wav");
    EXPECT_EQ(config.GetSupportedAudioFormats(), "wav;flac;ogg;mp3");
}

// The folder getters create what they name, so the order matters: the ideas folder must still be
// absent after the calls for the data folder, and appear only when an idea's folder is asked for.
TEST_F(AppConfigTest, FoldersAreMadeWhereTheyBelong)
{
    TestAppConfig config;
    EXPECT_EQ(config.GetDataFolder(true), dataFolder.getFullPathName().toStdString());
    EXPECT_TRUE(dataFolder.isDirectory());
    EXPECT_EQ(config.GetLogFilePath(),
              dataFolder.getChildFile("Logs").getChildFile("norvane.log").getFullPathName().toStdString());
    EXPECT_EQ(config.GetSettingsFile(), dataFolder.getChildFile("Norvane.settings"));
    EXPECT_EQ(config.GetIdeasCacheFolder(), dataFolder.getChildFile("IdeasCache").getFullPathName().toStdString());
    EXPECT_TRUE(dataFolder.getChildFile("IdeasCache").isDirectory());

    EXPECT_FALSE(IdeasFolder().exists());
    const auto audio = juce::File(config.GetIdeaAudioFolder("x"));
    EXPECT_EQ(audio, IdeasFolder().getChildFile("x").getChildFile("Audio"));
    EXPECT_TRUE(audio.isDirectory());
    EXPECT_TRUE(juce::File(config.GetIdeaRendersFolder("x")).isDirectory());
    EXPECT_EQ(config.GetIdeasRoot(), IdeasFolder().getFullPathName().toStdString());

    test::TempFolder dir;
    // The result does not tell whether the root moved. False comes for an existing folder, which
    // leaves the root as it was, and also for a newly made one, which becomes the root; true comes
    // when the folder cannot be made.
    EXPECT_FALSE(config.SetIdeasRoot(dir.Get().getFullPathName().toStdString())); // exists: unchanged
    EXPECT_EQ(config.GetIdeasRoot(), IdeasFolder().getFullPathName().toStdString());
    // A plain file cannot contain a folder, so creating one below it fails whatever the
    // permissions are.
    const auto blocker = dir / "file";
    ASSERT_TRUE(blocker.create().wasOk());
    EXPECT_TRUE(config.SetIdeasRoot(blocker.getChildFile("below").getFullPathName().toStdString()));
    EXPECT_EQ(config.GetIdeasRoot(), IdeasFolder().getFullPathName().toStdString());
    const auto moved = dir / "elsewhere";
    EXPECT_FALSE(config.SetIdeasRoot(moved.getFullPathName().toStdString()));
    EXPECT_TRUE(moved.isDirectory());
    EXPECT_EQ(config.GetIdeaFolder("y"), moved.getChildFile("y").getFullPathName().toStdString());
}

TEST_F(AppConfigTest, AllUsersFolderIsMadeUnderTheCommonBaseWhichTestsKeepInTheirFolder)
{
    // The test program moved the base into its own folder before anything ran.
    const auto base = test::TestHome().getChildFile("all-users");
    const auto folder = base.getChildFile("Norvane");
    (void)folder.deleteRecursively();
    TestAppConfig config;
    EXPECT_EQ(config.GetDataFolder(false), folder.getFullPathName().toStdString());
    EXPECT_TRUE(folder.isDirectory());

    test::TempFolder elsewhere;
    // Static and so shared by the stores of this process; the existing store follows it on its
    // next call.
    AppConfig::SetCommonDataBase(elsewhere.Get());
    EXPECT_EQ(config.GetDataFolder(false), (elsewhere / "Norvane").getFullPathName().toStdString());
    EXPECT_TRUE((elsewhere / "Norvane").isDirectory());
    // Put back before the temporary folder goes out of scope, so that later tests do not resolve
    // to it.
    AppConfig::SetCommonDataBase(base);
}

// Each case is opened twice: the first start rescues what it can and reports the copy, the second
// must find a sound file. The idea documents lie outside the data folder and serve all the cases.
TEST_F(AppConfigTest, ADamagedFileIsSetAsideAndToldOnceKeepingWhatItStillHoldsAndTheLastIdea)
{
    // Two ideas saved under the ideas root, the second one last; the settings name the first as the last idea.
    const juce::String first = "0123456789abcdef0123456789abcdef", second = "fedcba9876543210fedcba9876543210";
    const auto document = [](const juce::String& hex)
    { return IdeasFolder().getChildFile(hex).getChildFile(hex + ".nr"); };
    for (const auto& hex : {first, second})
    {
        ASSERT_TRUE(document(hex).getParentDirectory().createDirectory());
        ASSERT_TRUE(document(hex).replaceWithText("an idea's document"));
    }
    const auto now = juce::Time::getCurrentTime();
    // Set by hand, because two files written one after the other could carry the same time. One
    // hour old beats two, so the second idea counts as the one saved last.
    ASSERT_TRUE(document(first).setLastModificationTime(now - juce::RelativeTime::hours(2)));
    ASSERT_TRUE(document(second).setLastModificationTime(now - juce::RelativeTime::hours(1)));
    // The order decides what a cut leaves: entries before the cut are complete, later ones are
    // gone.
    const juce::String entries[] = {
        "  <VALUE name=\"IsInitialLaunch\" val=\"0\"/>\n",
        "  <VALUE name=\"LastIdeaPath\" val=\"" + document(first).getFullPathName() + "\"/>\n",
        "  <VALUE name=\"LastIdeaUuid\" val=\"" + first + "\"/>\n",
        "  <VALUE name=\"Username\" val=\"someone &amp; co\"/>\n",
        "  <VALUE name=\"ViewData\"><ViewData X=\"40\" Y=\"30\" Width=\"1024\" Height=\"768\" "
        "DisplayMode=\"2\"/></VALUE>\n",
        "  <VALUE name=\"AudioLatency\" val=\"256\"/>\n",
    };
    const juce::String head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    juce::String whole = head;
    for (const auto& entry : entries)
        whole += entry;
    whole += "</PROPERTIES>\n";
    // Cut inside the view data; garbage over the user name; nothing readable at all.
    const juce::String cut = whole.substring(0, whole.indexOf("Width"));
    // The garbage also replaces the closing quote and bracket, so this entry never ends properly.
    // Only the user name may be lost; the view data and the latency of 256 that follow must be
    // found again.
    const juce::String overwritten = whole.replace("someone &amp; co\"/>", "\x01\x02\x03 garbage \x7f\x7f");

    const struct
    {
        const char* name;
        juce::String content;
        // False where the content names no idea; the fallback is then the document with the latest
        // modification time.
        bool lastIdeaKept; // else the idea saved last stands for it
        const char* username;
        int latency;
        bool viewKept;
    } cases[] = {
        {"cut in the middle", cut, true, "someone & co", -1, false},
        {"garbage over one entry", overwritten, true, "", 256, true},
        {"not a settings file", "not a settings file", false, "", -1, false},
        {"empty", "", false, "", -1, false},
    };
    const juce::File kept = dataFolder.getChildFile("Norvane.settings.damaged");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dataFolder.createDirectory());
        {
            // The bytes as they are, an empty file included.
            std::ofstream out(SettingsFile().getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
            out << c.content.toStdString();
        }
        ASSERT_TRUE(SettingsFile().existsAsFile());
        {
            TestAppConfig config;
            config.Initialize();
            EXPECT_EQ(config.TakeSetAsideSettings(), kept.getFullPathName().toStdString());
            EXPECT_EQ(config.TakeSetAsideSettings(), ""); // told once
            const auto last = document(c.lastIdeaKept ? first : second);
            EXPECT_EQ(config.GetLastIdeaPath(), last.getFullPathName().toStdString());
            EXPECT_EQ(config.GetLastIdeaUuid(), juce::Uuid(c.lastIdeaKept ? first : second));
            EXPECT_FALSE(config.GetIsInitialLaunch()); // a settings file was there: no first start
            EXPECT_EQ(config.GetUsername(), c.username);
            EXPECT_EQ(config.GetAudioLatency(), c.latency);
            juce::Rectangle<int> bounds;
            int mode = -1;
            config.GetViewData(bounds, mode);
            // Without rescued view data GetViewData leaves the rectangle as constructed, which is
            // empty.
            EXPECT_EQ(bounds, c.viewKept ? juce::Rectangle<int>(40, 30, 1024, 768) : juce::Rectangle<int>());
            config.Finalize();
        }
        EXPECT_EQ(kept.loadFileAsString(), c.content); // kept as it was, not overwritten with defaults

        // The next start finds a whole file with what was kept, and nothing to tell.
        {
            TestAppConfig config;
            config.Initialize();
            EXPECT_EQ(config.TakeSetAsideSettings(), "");
            EXPECT_EQ(config.GetUsername(), c.username);
            EXPECT_FALSE(config.GetIsInitialLaunch());
            config.Finalize();
        }
        EXPECT_EQ(kept.loadFileAsString(), c.content);
        EXPECT_FALSE(dataFolder.getChildFile("Norvane.settings (2).damaged").exists());
        // The next case expects its copy under the plain name, so the copy from this one has to go
        // first.
        ASSERT_TRUE(dataFolder.deleteRecursively());
    }
}

// Switching logging on a second time must add to the log instead of emptying it: the desktop
// heading from the first time and the plug-in heading from the second both have to be in the file.
TEST_F(AppConfigTest, DebugLoggingInstallsAFreshLoggerEachTime)
{
    TestAppConfig config;
    config.Initialize();
    config.SetEnableDebugLogging(true);
    EXPECT_TRUE(HasLogFile());
    EXPECT_TRUE(config.GetEnableDebugLogging());
    SetProgramKind(ProgramKind::Plugin);
    config.SetEnableDebugLogging(true);
    // Set while logging is on, so that a setter that logged its value would be caught below.
    config.SetApiSessionKey("never-in-the-log");
    dbg_message(std::string("AppConfigTest -- a line"));
    config.SetEnableDebugLogging(false);
    EXPECT_FALSE(HasLogFile());
    EXPECT_FALSE(config.GetEnableDebugLogging());

    const auto log = juce::File(config.GetLogFilePath()).loadFileAsString();
    // Equal positions mean the heading occurs at most once; both are -1 if it is missing, which
    // the next check rules out.
    EXPECT_EQ(log.indexOf("** norvane desktop **"), log.lastIndexOf("** norvane desktop **"));
    EXPECT_TRUE(log.contains("** norvane desktop **"));
    EXPECT_TRUE(log.contains("** norvane Plug-in **"));
    EXPECT_TRUE(log.contains("AppConfigTest -- a line"));
    EXPECT_FALSE(log.contains("never-in-the-log"));

    // Initialize applies the stored setting.
    config.SetEnableDebugLogging(true);
    config.Finalize();
    // Removes the logger by hand, so that the one found after Initialize can only come from the
    // stored setting.
    SetLogFile("", "");
    config.Initialize();
    EXPECT_TRUE(HasLogFile());
}

TEST_F(AppConfigTest, ServiceConstants)
{
    TestAppConfig config;
    EXPECT_EQ(config.GetHostPlatform(), "Linux");
    EXPECT_FALSE(config.GetProductId().isNull());
    // Two calls must agree, which an id made afresh on each call would not.
    EXPECT_EQ(config.GetProductId(), config.GetProductId());

    const char* saved = std::getenv("NORVANE_API_URL");
    // Copied at once, since changing the environment may invalidate the pointer from getenv;
    // afterwards the pointer is only compared with null.
    const std::string previous = saved != nullptr ? saved : "";
    ::unsetenv("NORVANE_API_URL");
    const auto url = juce::String(config.GetApiUrl());
    EXPECT_TRUE(url.startsWith("https://"));
    EXPECT_TRUE(url.endsWith("/api"));
    ::setenv("NORVANE_API_URL", "https://staging.example.test/api", 1);
    // The same store gave the default address just before, so the variable has to be read on each
    // call and not remembered.
    EXPECT_EQ(config.GetApiUrl(), "https://staging.example.test/api");
    // Unset and empty are different states, so a variable that was not there is removed again
    // instead of being set to an empty text.
    if (saved != nullptr)
        ::setenv("NORVANE_API_URL", previous.c_str(), 1);
    else
        ::unsetenv("NORVANE_API_URL");
}

// Does without the fixture because it touches no files. It relies on no earlier test in the
// process having opened the shared store.
TEST(AppConfigSingleton, IsOneObjectThatStartsClosed)
{
    auto* config = Singleton<AppConfig>::instance();
    EXPECT_EQ(config, Singleton<AppConfig>::instance());
    EXPECT_FALSE(config->IsOpen());
}

} // namespace
} // namespace nr
