#include "CloudTestServer.h"

#include "TestSupport.h"

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace nr::test
{

namespace
{

/** Generous: a log-on's password hash under the sanitizers, on a machine whose cores other processes hold, has
    taken over ten seconds; only a server that does not answer waits it out. */
constexpr int kRequestTimeoutMs = 30000;
constexpr int kStartTimeoutMs = 20000;
/** The admin option's run: start-up, one password hash, the database (over 30 s on such a machine). */
constexpr int kAdminTimeoutMs = 90000;

/** Where the server on this data folder writes its port: not on the folder's disk, which a test may fill. */
juce::File PortFileOf(const juce::File& dataFolder)
{
    return TestHome()
        .getChildFile("cloud-server-ports")
        .getChildFile(juce::String::toHexString(dataFolder.getFullPathName().hashCode64()));
}

} // namespace

CloudTestServer::CloudTestServer(const juce::StringArray& extraArguments, const juce::File& dataFolder,
                                 const juce::StringArray& launcher)
    : folder(dataFolder), extra(extraArguments), launcherCommand(launcher)
{
    // Log-on limits are for the tests of the limits; everything else logs on freely.
    if (!extra.contains("--logon-attempts"))
        extra.addArray({"--logon-attempts", "1000000"});
    if (folder == juce::File())
        folder = TestHome().getChildFile("cloud-server").getNonexistentChildFile("run", "", false);
    folder.createDirectory();
    Start();
}

bool CloudTestServer::Start()
{
    port = 0;
    pid = 0;
    error.clear();
    process = std::make_unique<juce::ChildProcess>();
    const auto portFile = PortFileOf(folder);
    portFile.getParentDirectory().createDirectory();
    portFile.deleteFile();
    juce::StringArray args(launcherCommand);
    args.addArray(juce::StringArray{NR_CLOUD_SERVER_PATH, "--data", folder.getFullPathName(), "--port", "0",
                                    "--port-file", portFile.getFullPathName(), "--test-mode", "--updates",
                                    folder.getChildFile("updates.json").getFullPathName()});
    args.addArray(extra);
    if (!process->start(args, 0))
    {
        error = "cannot start " + juce::String(NR_CLOUD_SERVER_PATH);
        return false;
    }
    // Wait, bounded, for the port file and then for a first answer.
    const auto deadline = juce::Time::getMillisecondCounter() + kStartTimeoutMs;
    while (juce::Time::getMillisecondCounter() < deadline && process->isRunning())
    {
        if (portFile.existsAsFile())
        {
            port = portFile.loadFileAsString().trim().getIntValue();
            // The port file is written once the socket listens; over TLS that is all this plain client can see.
            if (port > 0 && (extra.contains("--cert") || Get("/api/Countries").isNotEmpty()))
                return true;
            port = 0;
        }
        juce::Thread::sleep(20);
    }
    error = process->isRunning() ? "the server did not answer in time" : "the server exited at start";
    process->kill();
    return false;
}

CloudTestServer::~CloudTestServer()
{
    Kill();
}

void CloudTestServer::Kill()
{
    if (process == nullptr)
        return;
    if (process->isRunning())
        process->kill();
    process->waitForProcessToFinish(5000);
    port = 0;
}

bool CloudTestServer::Restart()
{
    Kill();
    return Start();
}

juce::String CloudTestServer::ApiUrl() const
{
    return "http://127.0.0.1:" + juce::String(port) + "/api";
}

bool CloudTestServer::AddUser(const juce::String& name, const juce::String& password)
{
    const auto passwordFile = folder.getNonexistentChildFile("password", ".txt", false);
    passwordFile.replaceWithText(password + "\n");
    juce::ChildProcess admin;
    const bool started =
        admin.start(juce::StringArray{NR_CLOUD_SERVER_PATH, "--data", folder.getFullPathName(), "--add-user", name,
                                      "--password-file", passwordFile.getFullPathName()},
                    0);
    const bool ok = started && admin.waitForProcessToFinish(kAdminTimeoutMs) && admin.getExitCode() == 0;
    passwordFile.deleteFile();
    return ok;
}

bool CloudTestServer::Approve(const juce::String& name)
{
    juce::ChildProcess admin;
    return admin.start(juce::StringArray{NR_CLOUD_SERVER_PATH, "--data", folder.getFullPathName(), "--approve", name},
                       0) &&
           admin.waitForProcessToFinish(kAdminTimeoutMs) && admin.getExitCode() == 0;
}

juce::String CloudTestServer::Send(const juce::String& pathAndQuery, const juce::String& command,
                                   const juce::String& body)
{
    auto url = juce::URL::createWithoutParsing("http://127.0.0.1:" + juce::String(port) + pathAndQuery);
    const bool post = command == "POST";
    if (post)
        url = url.withPOSTData(body);
    const auto options = post ? juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                                    .withConnectionTimeoutMs(kRequestTimeoutMs)
                                    .withExtraHeaders("Content-Type: application/json")
                              : juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                    .withConnectionTimeoutMs(kRequestTimeoutMs)
                                    .withHttpRequestCmd(command);
    auto stream = url.createInputStream(options);
    return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
}

juce::String CloudTestServer::Get(const juce::String& pathAndQuery)
{
    return Send(pathAndQuery, "GET", {});
}

juce::String CloudTestServer::Post(const juce::String& pathAndQuery, const juce::String& body)
{
    return Send(pathAndQuery, "POST", body);
}

juce::String CloudTestServer::Delete(const juce::String& pathAndQuery)
{
    return Send(pathAndQuery, "DELETE", {});
}

juce::String CloudTestServer::Upload(const juce::String& pathAndQuery, const juce::String& fileName,
                                     const juce::String& content)
{
    const auto file = folder.getChildFile("upload").getChildFile(fileName);
    file.getParentDirectory().createDirectory();
    file.replaceWithText(content);
    const auto url = juce::URL::createWithoutParsing("http://127.0.0.1:" + juce::String(port) + pathAndQuery)
                         .withFileToUpload({}, file, "application/octet-stream");
    auto stream = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                                            .withConnectionTimeoutMs(kRequestTimeoutMs));
    file.deleteFile();
    return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
}

bool CloudTestServer::Control(const char* utf8Json)
{
    return Send("/_test/control", "POST", juce::String::fromUTF8(utf8Json)).contains("\"Result\":0");
}

juce::var CloudTestServer::Requests()
{
    return juce::JSON::parse(Get("/_test/requests"));
}

juce::Array<juce::var> CloudTestServer::RequestsTo(const juce::String& endpoint)
{
    juce::Array<juce::var> matching;
    const auto all = Requests();
    if (const auto* list = all.getArray())
        for (const auto& request : *list)
            if (request["endpoint"].toString() == endpoint)
                matching.add(request);
    return matching;
}

namespace
{

/** The fields of /proc/<pid>/stat after the command name (the third field first); empty when unreadable. */
std::vector<std::string> StatFields(const juce::String& pid)
{
    std::ifstream in(("/proc/" + pid + "/stat").toStdString());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos)
        return {};
    std::istringstream rest(text.substr(nameEnd + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

} // namespace

int CloudTestServer::ProcessId()
{
    if (pid <= 0 && IsRunning())
    {
        // juce::ChildProcess does not give its id: the server is the child of this process started on our folder.
        const auto self = juce::String(int(::getpid()));
        for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
        {
            const auto candidate = entry.getFileName();
            if (!candidate.containsOnly("0123456789"))
                continue;
            const auto fields = StatFields(candidate);
            if (fields.size() < 2 || fields[1] != self.toStdString())
                continue;
            // The arguments, each ended by a zero byte (files of /proc tell no size: read to their end).
            std::ifstream in(("/proc/" + candidate + "/cmdline").toStdString());
            const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto portFile = PortFileOf(folder).getFullPathName().toStdString();
            if (arguments.find(std::string("--port-file") + '\0' + portFile + '\0') != std::string::npos)
            {
                pid = candidate.getIntValue();
                break;
            }
        }
    }
    return pid;
}

double CloudTestServer::CpuTimeMs()
{
    if (ProcessId() <= 0)
        return -1.0;
    // utime and stime, the 14th and 15th fields, in clock ticks.
    const auto fields = StatFields(juce::String(pid));
    if (fields.size() < 13)
        return -1.0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

namespace
{

/** A memory figure of /proc/<pid>/status ("VmRSS:", "VmHWM:"), in MiB; negative when unreadable. */
double StatusMb(int pid, const std::string& key)
{
    std::ifstream in(("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0; // given in kB
    return -1.0;
}

} // namespace

double CloudTestServer::ResidentMb()
{
    return ProcessId() > 0 ? StatusMb(pid, "VmRSS:") : -1.0;
}

double CloudTestServer::PeakResidentMb()
{
    return ProcessId() > 0 ? StatusMb(pid, "VmHWM:") : -1.0;
}

void CloudTestServer::SetUpdates(const juce::String& json)
{
    folder.getChildFile("updates.json").replaceWithText(json);
}

} // namespace nr::test
