#include "foundation/settings/AppConfig.h"
#include "foundation/basics/JuceText.h"

#include "foundation/basics/BackgroundJobs.h"
#include "foundation/basics/Debug.h"
#include "foundation/basics/ProgramKind.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nr
{

namespace
{

constexpr const char* kAppName = "Norvane";
constexpr const char* kDefaultApiUrl = "https://cloud.norvane.app/api";
constexpr const char* kApiUrlVariable = "NORVANE_API_URL";
constexpr const char* kProductId = "3f6c2a71-9d4e-4b8a-a1c5-6e2b7d90f418";
constexpr const char* kSessionKeyFileName = "Norvane.session";
constexpr const char* kDeviceTokenFileName = "Norvane.device";

std::string FromJuce(const juce::String& text)
{
    return text.toStdString();
}

/** Returns the folder's full path, creating it when missing; a failure to create is left to the users of
    the path, who fail when they write into it. */
std::string EnsureFolder(const juce::File& folder)
{
    (void)folder.createDirectory();
    return FromJuce(folder.getFullPathName());
}

/** Writes the secret to a fresh file readable by the user only (mode 0600 from creation on), then
    renames it over the target so that a reader never sees a half-written key. */
bool WritePrivateFile(const juce::File& target, const std::string& content)
{
    std::string pattern = FromJuce(target.getFullPathName()) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data()); // creates the file with mode 0600
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    size_t written = 0;
    while (ok && written < content.size())
    {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(pattern.c_str(), FromJuce(target.getFullPathName()).c_str()) == 0;
    if (!ok)
        ::unlink(pattern.c_str());
    return ok;
}

/** A secret kept in a file of its own: its whole content, or nothing when the file is missing or unreadable. */
std::string ReadPrivateFile(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.existsAsFile() || !file.loadFileAsData(block))
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** Stores a secret in its file (an empty one removes the file); a failure is logged as what (the caller and
    the secret's name), never with the value. */
void StorePrivateFile(const juce::File& file, const std::string& content, const std::string& what)
{
    if (content.empty())
        (void)file.deleteFile();
    else if (!WritePrivateFile(file, content))
        dbg_message("ERROR: " + what + " could not be stored");
}

/** The settings file: a PropertiesFile that never writes by itself (its own delayed save runs on the message
    thread and holds its lock over the disk write) but asks its store for a save on each change. */
class SettingsFile final : public juce::PropertiesFile
{
public:
    SettingsFile(const juce::File& file, const Options& options, std::function<void()> changedCall)
        : juce::PropertiesFile(file, options), changed(std::move(changedCall))
    {
    }

protected:
    void propertyChanged() override
    {
        juce::PropertiesFile::propertyChanged();
        changed();
    }

private:
    std::function<void()> changed;
};

/** The file's content as the framework writes it: each value as an element, an XML value as its child. The
    caller holds the settings' locks. */
std::unique_ptr<juce::XmlElement> SettingsXml(juce::PropertiesFile& settings)
{
    const juce::ScopedLock hold(settings.getLock());
    auto doc = std::make_unique<juce::XmlElement>("PROPERTIES");
    const auto& values = settings.getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc->createNewChildElement("VALUE");
        e->setAttribute("name", values.getAllKeys()[i]);
        if (auto inner = juce::parseXML(values.getAllValues()[i]))
            e->addChildElement(inner.release());
        else
            e->setAttribute("val", values.getAllValues()[i]);
    }
    return doc;
}

/** The base of the all-users folder: the system's unless moved; a given base replaces it first. */
juce::File CommonDataBase(const std::optional<juce::File>& replacement)
{
    static std::mutex mutex;
    static juce::File moved;
    const std::lock_guard<std::mutex> lock(mutex);
    if (replacement.has_value())
        moved = *replacement;
    return moved != juce::File() ? moved : juce::File::getSpecialLocation(juce::File::commonApplicationDataDirectory);
}

} // namespace

struct AppConfig::Copy
{
    std::unique_ptr<juce::XmlElement> doc;
    juce::File file;
};

struct AppConfig::Writer
{
    explicit Writer(const juce::String& lockPath) : processLock(lockPath) {}

    /** One write's turn, held from the copy of the settings to the file's replacement, so that the copies reach
        the disk in the order they were taken; waited for at most waitMs. Never held while taking the store's
        mutex is waited for by a reader. */
    class Turn
    {
    public:
        Turn(Writer& w, int waitMs) : writer(w)
        {
            std::unique_lock<std::mutex> lock(writer.turnMutex);
            taken = writer.turnFree.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !writer.busy; });
            if (taken)
                writer.busy = true;
        }
        ~Turn()
        {
            if (!taken)
                return;
            {
                const std::lock_guard<std::mutex> lock(writer.turnMutex);
                writer.busy = false;
            }
            writer.turnFree.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool Taken() const { return taken; }

    private:
        Writer& writer;
        bool taken = false;
    };

    juce::InterProcessLock processLock;
    std::atomic<bool> failed{false}; // a write failed: its changes are still to be written

private:
    std::mutex turnMutex; // guards busy
    std::condition_variable turnFree;
    bool busy = false; // a write has its turn
};

namespace
{
/** How long a write of the store's job waits for the one under way before it gives up (logged): a disk that has
    stopped answering for this long is not waited for by anyone. */
constexpr int kJobOrderWaitMs = 60000;
} // namespace

AppConfig::AppConfig()
    : ideasRoot(FromJuce(juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                             .getChildFile("Norvane Ideas")
                             .getFullPathName()))
{
}

AppConfig::~AppConfig()
{
    Finalize();
    std::unique_ptr<BackgroundJobs> jobs;
    {
        const std::lock_guard<std::mutex> lock(laterMutex);
        jobs = std::move(saveJobs);
    }
    if (jobs == nullptr)
        return;
    // The delayed saves use the store: the queued ones are dropped, and one that may still reach the store (it
    // waits a bounded time for a write under way, then finds the store closed) is waited for.
    (void)jobs->CancelOwner(this);
    (void)jobs->WaitForOwner(this, kLockWaitMs + 1000);
    if (jobs->WaitUntilIdle(0))
        (void)jobs->CancelAndJoin(0);
    else
    {
        // A write the disk holds up uses only what it shares (the writer): its thread is left to it, as is the
        // last write queued behind it, rather than waited for.
        dbg_message("ERROR: AppConfig -- a write of the settings is still held up by the disk; it is left to it");
        (void)jobs.release();
    }
}

void AppConfig::SaveLater(int delayMs)
{
    const std::lock_guard<std::mutex> lock(laterMutex);
    if (saveQueued || savesClosing)
        return;
    if (saveJobs == nullptr)
        saveJobs = std::make_unique<BackgroundJobs>("SettingsSave", 1);
    saveQueued = saveJobs->Start("SettingsSave", this,
                                 [this, delayMs](BackgroundJob&)
                                 {
                                     {
                                         std::unique_lock<std::mutex> wait(laterMutex);
                                         laterWake.wait_for(wait, std::chrono::milliseconds(delayMs),
                                                            [this] { return savesClosing; });
                                         saveQueued = false; // a change from here on queues the next save
                                     }
                                     Save();
                                 }) != nullptr;
}

void AppConfig::SaveInBackground()
{
    SaveLater(0);
}

BackgroundJobs& AppConfig::StopSavingLater()
{
    BackgroundJobs* jobs = nullptr;
    {
        const std::lock_guard<std::mutex> lock(laterMutex);
        savesClosing = true;
        if (saveJobs == nullptr)
            saveJobs = std::make_unique<BackgroundJobs>("SettingsSave", 1);
        jobs = saveJobs.get();
    }
    laterWake.notify_all(); // the queued save runs at once
    return *jobs;
}

bool AppConfig::IsWriting()
{
    const std::lock_guard<std::mutex> lock(laterMutex);
    return saveJobs != nullptr && saveJobs->Pending() > 0;
}

juce::File AppConfig::GetSettingsFile()
{
    return ToJuceFile(GetDataFolder(true)).getChildFile(juce::String(kAppName) + ".settings");
}

juce::File AppConfig::GetSessionKeyFile()
{
    return ToJuceFile(GetDataFolder(true)).getChildFile(kSessionKeyFileName);
}

void AppConfig::Initialize()
{
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        if (properties != nullptr)
            return;
        juce::PropertiesFile::Options options;
        options.applicationName = kAppName;
        options.filenameSuffix = ".settings";
        options.folderName = kAppName;
        options.osxLibrarySubFolder = "Application Support/Norvane";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = -1; // SettingsFile asks for a save in the store's job instead
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // The file is put in the data folder explicitly, beside the database and the log, rather than
        // where the framework would place it by default on this platform.
        const juce::File file = GetSettingsFile();
        // The standalone program and every plug-in instance of this user share the file: each reload-and-save
        // happens under a lock between processes, so one program's save does not undo another's changes. The
        // lock file lies beside the settings (an absolute name keeps the framework from putting it in the
        // machine-wide temporary folder, where every user would share one file and a second user could not
        // open it). Made once: a closing store may still save under it, and the data folder does not move.
        if (writer == nullptr)
            writer = std::make_shared<Writer>(file.getSiblingFile(file.getFileName() + ".lock").getFullPathName());
        options.processLock = &writer->processLock;
        {
            const std::lock_guard<std::mutex> later(laterMutex);
            savesClosing = false;
        }
        properties = std::make_unique<SettingsFile>(file, options, [this] { SaveLater(kSaveDelayMs); });
        // A file that exists but did not load leaves every key at its default.
        if (!properties->isValidFile())
            KeepDamagedSettingsFile(file);
    }
    // Applying the stored setting does not store it again: an unchanged store stays unchanged on disk.
    ApplyDebugLogging(GetEnableDebugLogging());
}

void AppConfig::KeepDamagedSettingsFile(const juce::File& file)
{
    const juce::File kept = file.getSiblingFile(file.getFileName() + ".damaged").getNonexistentSibling(false);
    if (!file.moveFileTo(kept))
    {
        dbg_message(std::string("ERROR: AppConfig::Initialize -- damaged settings file could not be kept: ") +
                    file.getFullPathName().toStdString());
        return;
    }
    const int salvaged = SalvageSettings(kept);
    dbg_message("ERROR: AppConfig::Initialize -- damaged settings file kept as " +
                kept.getFullPathName().toStdString() + "; " + std::to_string(salvaged) +
                " setting(s) read from it, the rest at their defaults");
    // A settings file was there: this is no first start, whatever the file still says.
    properties->setValue("IsInitialLaunch", false);
    if (GetText("LastIdeaPath").empty())
    {
        const juce::File last = LastSavedIdeaDocument(ToJuceFile(ideasRoot));
        if (last != juce::File())
        {
            properties->setValue("LastIdeaPath", last.getFullPathName());
            properties->setValue("LastIdeaUuid", juce::Uuid(last.getFileNameWithoutExtension()).toString());
            dbg_message("AppConfig::Initialize -- the last idea is taken to be the one saved last, " +
                        last.getFullPathName().toStdString());
        }
    }
    setAsideSettings = kept.getFullPathName().toStdString();
}

int AppConfig::SalvageSettings(const juce::File& damaged)
{
    // Each entry is read on its own, as the framework reads a whole file: "<VALUE name=.. val=../>", or a VALUE
    // element holding one element, kept as that element's text. Whatever lies between the entries (a cut, bytes
    // that are not XML) is passed over.
    juce::MemoryBlock bytes;
    if (damaged.getSize() > kMaxSalvagedBytes || !damaged.loadFileAsData(bytes))
        return 0;
    const juce::String text = juce::String::createStringFromData(bytes.getData(), int(bytes.getSize()));
    int salvaged = 0;
    for (int at = text.indexOf("<VALUE"); at >= 0; at = text.indexOf(at + 1, "<VALUE"))
    {
        const int next = text.indexOf(at + 1, "<VALUE");
        const int tagEnd = text.indexOf(at, ">");
        if (tagEnd < 0 || (next >= 0 && tagEnd > next))
            continue; // cut inside its tag
        int end = -1;
        if (text[tagEnd - 1] == '/')
            end = tagEnd + 1; // "<VALUE .../>"
        else if (const int closed = text.indexOf(tagEnd, "</VALUE>"); closed >= 0 && (next < 0 || closed < next))
            end = closed + int(std::strlen("</VALUE>"));
        if (end < 0)
            continue;
        const auto element = juce::parseXML(text.substring(at, end));
        if (element == nullptr || !element->hasTagName("VALUE"))
            continue;
        const auto name = element->getStringAttribute("name");
        if (name.isEmpty())
            continue;
        if (const auto* child = element->getFirstChildElement())
            properties->setValue(name, child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
        else if (element->hasAttribute("val"))
            properties->setValue(name, element->getStringAttribute("val"));
        else
            continue;
        ++salvaged;
    }
    return salvaged;
}

juce::File AppConfig::LastSavedIdeaDocument(const juce::File& root)
{
    // An idea's document lies in its folder under the ideas root, both named after its uuid ("<hex>/<hex>.nr").
    juce::File latest;
    juce::Time latestTime;
    for (const auto& entry : juce::RangedDirectoryIterator(root, false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (name.length() != 32 || !name.containsOnly("0123456789abcdef"))
            continue;
        const juce::File document = entry.getFile().getChildFile(name + ".nr");
        if (!document.existsAsFile())
            continue;
        const auto time = document.getLastModificationTime();
        if (latest == juce::File() || time > latestTime)
        {
            latest = document;
            latestTime = time;
        }
    }
    return latest;
}

std::string AppConfig::TakeSetAsideSettings()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return std::exchange(setAsideSettings, {});
}

void AppConfig::Finalize()
{
    (void)FinalizeWithin(kLastWriteWaitMs);
}

bool AppConfig::FinalizeWithin(int waitMs)
{
    std::shared_ptr<Copy> last;
    std::shared_ptr<Writer> lastWriter;
    std::unique_ptr<juce::PropertiesFile> closing;
    {
        // The last copy and the close under one hold of the store: no change comes between them, and no write
        // begun later finds anything to write.
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        if (properties == nullptr)
            return !IsWriting();
        last = TakeCopy();
        lastWriter = writer;
        closing = std::move(properties);
        // The framework's own save on destruction would write on this thread, without a bound.
        closing->setNeedsToBeSaved(false);
    }
    BackgroundJobs& jobs = StopSavingLater();
    if (last != nullptr)
        (void)jobs.Start("SettingsLastWrite", lastWriter.get(),
                         [lastWriter, last](BackgroundJob&)
                         {
                             // After the write under way (the store's writes reach the disk in the order they were
                             // copied).
                             const Writer::Turn turn(*lastWriter, kJobOrderWaitMs);
                             if (turn.Taken())
                                 WriteCopy(*lastWriter, *last);
                             else
                                 dbg_message(
                                     "ERROR: AppConfig -- the disk has not taken the settings' last write for " +
                                     std::to_string(kJobOrderWaitMs / 1000) + " s; the last changes are not written");
                         });
    const bool ended = jobs.WaitUntilIdle(std::max(0, waitMs));
    if (!ended)
        dbg_message("ERROR: AppConfig -- the settings are still being written after " + std::to_string(waitMs) +
                    " ms (the disk does not answer); the store closes without waiting for them");
    {
        const std::lock_guard<std::mutex> lock(laterMutex);
        saveQueued = false;
    }
    return ended;
}

std::shared_ptr<AppConfig::Copy> AppConfig::TakeCopy()
{
    if (properties == nullptr || writer == nullptr)
        return nullptr;
    if (writer->failed.exchange(false))
        properties->setNeedsToBeSaved(true);
    if (!properties->needsToBeSaved())
        return nullptr;
    auto copy = std::make_shared<Copy>();
    copy->doc = SettingsXml(*properties);
    copy->file = properties->getFile();
    properties->setNeedsToBeSaved(false);
    return copy;
}

void AppConfig::WriteCopy(Writer& writer, const Copy& copy)
{
    const juce::File& file = copy.file;
    bool written = false;
    if (!file.getParentDirectory().createDirectory())
        dbg_message("ERROR: AppConfig::Save -- cannot make the folder of " + FromJuce(file.getFullPathName()));
    else if (!writer.processLock.enter(kLockWaitMs))
        dbg_message("ERROR: AppConfig::Save -- another process has held the settings file for " +
                    std::to_string(kLockWaitMs) + " ms; the settings are written with the next change");
    else
    {
        // The same file the framework writes (a temporary file, synced, then moved over the old one).
        written = copy.doc->writeTo(file);
        writer.processLock.exit();
        if (!written)
            dbg_message("ERROR: AppConfig::Save -- cannot write " + FromJuce(file.getFullPathName()));
    }
    if (!written)
        writer.failed = true;
}

void AppConfig::Save()
{
    std::shared_ptr<Writer> saving;
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        if (properties == nullptr)
            return;
        saving = writer;
    }
    // A write under way that the disk holds up is waited for a bounded time, as another process's hold is.
    const Writer::Turn turn(*saving, kLockWaitMs);
    if (!turn.Taken())
    {
        dbg_message("ERROR: AppConfig::Save -- a write of the settings has not ended for " +
                    std::to_string(kLockWaitMs) + " ms; the settings are written with the next change");
        return;
    }
    std::shared_ptr<Copy> copy;
    {
        // Only the copy is made under the store's lock: readers and writers of values never wait for the disk.
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        copy = TakeCopy();
    }
    if (copy != nullptr)
        WriteCopy(*saving, *copy);
}

bool AppConfig::IsOpen()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return properties != nullptr;
}

bool AppConfig::GetBool(const char* key, bool defaultValue, bool closedValue)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return properties != nullptr ? properties->getBoolValue(key, defaultValue) : closedValue;
}

void AppConfig::SetBool(const char* key, bool value)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties != nullptr)
        properties->setValue(key, value);
}

int AppConfig::GetInt(const char* key, int defaultValue, int closedValue)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return properties != nullptr ? properties->getIntValue(key, defaultValue) : closedValue;
}

void AppConfig::SetInt(const char* key, int value)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties != nullptr)
        properties->setValue(key, value);
}

std::string AppConfig::GetText(const char* key)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return properties != nullptr ? FromJuce(properties->getValue(key)) : std::string();
}

void AppConfig::SetText(const char* key, const std::string& value)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties != nullptr)
        properties->setValue(key, ToJuceString(value));
}

bool AppConfig::GetCached(std::atomic<int>& cache, const char* key)
{
    const int cached = cache.load();
    if (cached == 0 || cached == 1)
        return cached == 1;
    const bool value = GetBool(key, false, false);
    cache.store(value ? 1 : 0);
    return value;
}

bool AppConfig::SetCached(std::atomic<int>& cache, const char* key, bool value)
{
    SetBool(key, value);
    cache.store(value ? 1 : 0);
    return value;
}

std::string AppConfig::GetApiUrl()
{
    if (const char* overridden = std::getenv(kApiUrlVariable); overridden != nullptr && *overridden != 0)
        return overridden;
    return kDefaultApiUrl;
}

std::string AppConfig::GetHostPlatform()
{
    return "Linux";
}

juce::Uuid AppConfig::GetProductId()
{
    return juce::Uuid(kProductId);
}

bool AppConfig::GetEnableDebugLogging()
{
    return GetBool("EnableDebugLogging", false, false);
}

void AppConfig::SetEnableDebugLogging(bool enable)
{
    ApplyDebugLogging(enable);
    SetBool("EnableDebugLogging", enable);
}

void AppConfig::ApplyDebugLogging(bool enable)
{
    if (enable)
        SetLogFile(GetLogFilePath(), IsPlugin() ? "** norvane Plug-in **" : "** norvane desktop **");
    else
        SetLogFile("", "");
}

std::string AppConfig::GetLogFilePath()
{
    return FromJuce(ToJuceFile(GetDataFolder(true)).getChildFile("Logs").getChildFile("norvane.log").getFullPathName());
}

bool AppConfig::GetEnableLowFramerate()
{
    return GetBool("EnableLowFramerate", false, false);
}
void AppConfig::SetEnableLowFramerate(bool enable)
{
    SetBool("EnableLowFramerate", enable);
}
int AppConfig::GetCloudSyncMode()
{
    return GetInt("CloudSyncMode", 0, 0);
}
void AppConfig::SetCloudSyncMode(int mode)
{
    SetInt("CloudSyncMode", mode);
}

std::string AppConfig::GetIdeasRoot()
{
    std::string root;
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        root = ideasRoot;
    }
    return EnsureFolder(ToJuceFile(root));
}

bool AppConfig::SetIdeasRoot(const std::string& path)
{
    const juce::File folder(ToJuceString(path));
    if (folder.isDirectory())
        return false;
    if (!folder.createDirectory().wasOk() || !folder.isDirectory())
        return true;
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    ideasRoot = FromJuce(folder.getFullPathName());
    return false;
}

std::string AppConfig::GetIdeaFolder(const std::string& name)
{
    return EnsureFolder(ToJuceFile(GetIdeasRoot()).getChildFile(ToJuceString(name)));
}

std::string AppConfig::GetIdeaAudioFolder(const std::string& name)
{
    return EnsureFolder(ToJuceFile(GetIdeaFolder(name)).getChildFile("Audio"));
}

std::string AppConfig::GetIdeaRendersFolder(const std::string& name)
{
    return EnsureFolder(ToJuceFile(GetIdeaFolder(name)).getChildFile("Renders"));
}

std::string AppConfig::GetIdeasCacheFolder()
{
    return EnsureFolder(ToJuceFile(GetDataFolder(true)).getChildFile("IdeasCache"));
}

std::string AppConfig::GetDataFolder(bool user)
{
    const auto base =
        user ? juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory) : CommonDataBase(std::nullopt);
    return EnsureFolder(base.getChildFile(kAppName));
}

void AppConfig::SetCommonDataBase(const juce::File& base)
{
    (void)CommonDataBase(base);
}

std::string AppConfig::GetSupportedAudioFormats()
{
    return "wav;flac;ogg;mp3";
}

std::string AppConfig::GetRenderExtension()
{
    return ".wav";
}

std::string AppConfig::GetRecordingExtension()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return recordingExtension.empty() ? std::string(".flac") : recordingExtension;
}

void AppConfig::SetRecordingExtension(const std::string& extension)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    recordingExtension = (!extension.empty() && extension.front() == '.') ? extension : "." + extension;
}

std::string AppConfig::GetLastIdeaPath()
{
    return GetText("LastIdeaPath");
}
void AppConfig::SetLastIdeaPath(const std::string& path)
{
    SetText("LastIdeaPath", path);
}

juce::Uuid AppConfig::GetLastIdeaUuid()
{
    const std::string text = GetText("LastIdeaUuid");
    return text.empty() ? juce::Uuid::null() : juce::Uuid(ToJuceString(text));
}

void AppConfig::SetLastIdeaUuid(const juce::Uuid& uuid)
{
    SetText("LastIdeaUuid", FromJuce(uuid.toString()));
}

std::string AppConfig::GetApiSessionKey()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties == nullptr)
        return {};
    return ReadPrivateFile(GetSessionKeyFile());
}

void AppConfig::SetApiSessionKey(const std::string& key)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties == nullptr)
        return;
    StorePrivateFile(GetSessionKeyFile(), key, "AppConfig::SetApiSessionKey -- the session key");
}

juce::File AppConfig::GetDeviceTokenFile()
{
    return ToJuceFile(GetDataFolder(true)).getChildFile(kDeviceTokenFileName);
}

std::string AppConfig::GetDeviceToken()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties == nullptr)
        return {};
    return ReadPrivateFile(GetDeviceTokenFile());
}

void AppConfig::SetDeviceToken(const std::string& token)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties == nullptr)
        return;
    StorePrivateFile(GetDeviceTokenFile(), token, "AppConfig::SetDeviceToken -- the device token");
}

std::int64_t AppConfig::GetLastSyncTimeMs()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return properties != nullptr ? properties->getValue("LastSyncTimeMs", "0").getLargeIntValue() : 0;
}

void AppConfig::SetLastSyncTimeMs(std::int64_t timeMs)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties != nullptr)
        properties->setValue("LastSyncTimeMs", juce::String(static_cast<juce::int64>(timeMs)));
}

int AppConfig::GetIdleTimerFrequencyMs()
{
    return GetInt("IdleTimerFrequencyMs", 20000, 0);
}

void AppConfig::SetIdleTimerFrequencyMs(int periodMs)
{
    SetInt("IdleTimerFrequencyMs", periodMs);
}

std::string AppConfig::GetUsername()
{
    return GetText("Username");
}
void AppConfig::SetUsername(const std::string& name)
{
    SetText("Username", name);
}
std::string AppConfig::GetUserId()
{
    return GetText("UserId");
}
void AppConfig::SetUserId(const std::string& id)
{
    SetText("UserId", id);
}
bool AppConfig::GetIsInitialLaunch()
{
    return GetBool("IsInitialLaunch", true, true);
}
void AppConfig::SetIsInitialLaunch(bool initial)
{
    SetBool("IsInitialLaunch", initial);
}
int AppConfig::GetIdeaSpaceSort()
{
    return GetInt("IdeaSpaceSort", 1, 1);
}
void AppConfig::SetIdeaSpaceSort(int sortOrder)
{
    SetInt("IdeaSpaceSort", sortOrder);
}

bool AppConfig::GetFollowHostTimeline()
{
    return GetCached(followHostTimelineCache, "FollowHostTimeline");
}

bool AppConfig::SetFollowHostTimeline(bool follow)
{
    return SetCached(followHostTimelineCache, "FollowHostTimeline", follow);
}

void AppConfig::SetViewData(const juce::Rectangle<int>& bounds, int displayMode)
{
    juce::XmlElement element("ViewData");
    element.setAttribute("X", bounds.getX());
    element.setAttribute("Y", bounds.getY());
    element.setAttribute("Width", bounds.getWidth());
    element.setAttribute("Height", bounds.getHeight());
    element.setAttribute("DisplayMode", displayMode);
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (properties != nullptr)
        properties->setValue("ViewData", &element);
}

void AppConfig::GetViewData(juce::Rectangle<int>& bounds, int& displayMode)
{
    std::unique_ptr<juce::XmlElement> element;
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        if (properties == nullptr)
            return;
        element = properties->getXmlValue("ViewData");
    }
    if (element == nullptr)
        return;
    bounds = {element->getIntAttribute("X"), element->getIntAttribute("Y"), element->getIntAttribute("Width"),
              element->getIntAttribute("Height")};
    displayMode = element->getIntAttribute("DisplayMode");
}

bool AppConfig::GetInputEcho()
{
    return GetCached(inputEchoCache, "InputEcho");
}

bool AppConfig::SetInputEcho(bool echo)
{
    return SetCached(inputEchoCache, "InputEcho", echo);
}

int AppConfig::GetAudioLatency()
{
    return GetInt("AudioLatency", -1, -1);
}
void AppConfig::SetAudioLatency(int latencySamples)
{
    SetInt("AudioLatency", latencySamples);
}

} // namespace nr
