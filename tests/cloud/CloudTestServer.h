#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace nr::test
{

/** The real sync service, started on 127.0.0.1 on a free port in test mode with its own data folder (or the
    one given), and killed (by its process id) when this object goes. Requests to it are bounded by short
    time-outs. Extra arguments go to the server's command line. */
class CloudTestServer
{
public:
    /** launcher: a command the server runs under (e.g. prlimit with its arguments), empty for none. */
    explicit CloudTestServer(const juce::StringArray& extraArguments = {}, const juce::File& dataFolder = {},
                             const juce::StringArray& launcher = {});
    ~CloudTestServer();

    /** Kills the server at once (SIGKILL, as a crash or power cut would end it). */
    void Kill();
    /** Starts it again on the same data folder (on a new port); false when it does not come up. */
    bool Restart();

    /** False when the server did not come up; reason in Error(). */
    bool IsRunning() const { return port > 0; }
    const juce::String& Error() const { return error; }
    int Port() const { return port; }
    /** "http://127.0.0.1:<port>/api" */
    juce::String ApiUrl() const;
    juce::File DataFolder() const { return folder; }

    /** Creates an approved account through the admin option; true on success. */
    bool AddUser(const juce::String& name, const juce::String& password);
    /** Approves an account through the admin option (the server keeps running); true on success. */
    bool Approve(const juce::String& name);
    /** Sends a test-mode control object (forceResult, forceBody, delayMs, drop, ideaState, clear). */
    bool Control(const char* utf8Json);
    /** Forgets every forced answer and the request log. */
    bool Reset() { return Control(R"({"clear":true})"); }
    /** The request log: an array of {endpoint, method, path, query [[name, value]...], body | parts}. */
    juce::var Requests();
    /** Requests of one endpoint ("GET Norvane/Status"), in order. */
    juce::Array<juce::var> RequestsTo(const juce::String& endpoint);
    /** Plain HTTP to the server for tests of its own rules: the answer text, empty on failure. */
    juce::String Get(const juce::String& pathAndQuery);
    juce::String Post(const juce::String& pathAndQuery, const juce::String& body);
    juce::String Delete(const juce::String& pathAndQuery);
    /** Uploads bytes as the one part of a multipart form. */
    juce::String Upload(const juce::String& pathAndQuery, const juce::String& fileName, const juce::String& content);

    /** The CPU time the server process has used so far (all its threads, those ended included), in
        milliseconds at the kernel's tick (10 ms); negative when it cannot be read. */
    double CpuTimeMs();
    /** The server's resident memory in MiB; negative when it cannot be read. */
    double ResidentMb();
    /** The most resident memory the server has had since it started, in MiB; negative when unreadable. */
    double PeakResidentMb();

    /** Writes the "ProductUpdates" array the server answers (the file is read on every request). */
    void SetUpdates(const juce::String& json);

private:
    bool Start();
    /** The server process's id, found on first use after a start; 0 when it is not found. */
    int ProcessId();
    juce::String Send(const juce::String& pathAndQuery, const juce::String& command, const juce::String& body);

    juce::File folder;
    juce::StringArray extra;
    juce::StringArray launcherCommand;
    std::unique_ptr<juce::ChildProcess> process;
    int port = 0;
    int pid = 0; // found on the first CpuTimeMs after a start
    juce::String error;
};

/** The idea id the server tests post and fetch. */
inline constexpr const char* kIdeaId = "00112233445566778899aabbccddeeff";

inline juce::var Parse(const juce::String& text)
{
    return juce::JSON::parse(text);
}

} // namespace nr::test
