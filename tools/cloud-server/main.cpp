#include "CloudServer.h"
#include "ServerStore.h"

#include <csignal>
#include <fstream>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>

namespace
{

const char* kUsage = R"(nr-cloud-server: the sync service the Norvane program talks to.

Run the service:
  nr-cloud-server --data DIR [--host 127.0.0.1] [--port 8080] [--cert FILE --key FILE]
                  [--public-url URL] [--session-days 30] [--updates FILE]
                  [--approve-new-accounts] [--port-file FILE]
                  [--test-mode [--request-log FILE]]
  The API lives under /api; point the program at it with NORVANE_API_URL=http(s)://HOST:PORT/api.
  Plain http is meant for a server on this machine only; give --cert and --key for https.

Manage accounts (then exit):
  nr-cloud-server --data DIR --add-user NAME [--email ADDRESS] [--password-file FILE]
                  (the password is the first line of FILE, else of standard input)
  nr-cloud-server --data DIR --approve NAME

Options:
  --data DIR              folder of the database and the stored files (created when missing)
  --port 0                any free port; see --port-file
  --port-file FILE        write the bound port number to FILE once listening
  --public-url URL        base of the download addresses handed out (default: from the request's Host)
  --session-days N        lifetime of a session key (default 30)
  --updates FILE          JSON array answered as "ProductUpdates" by the update check
  --approve-new-accounts  accounts created through the API start approved
  --test-mode             for tests only: records every request (GET /_test/requests) and takes forced
                          answers, delays and dropped connections per endpoint (POST /_test/control)
  --request-log FILE      with --test-mode: also append each request to FILE, one JSON object a line
  --help                  this text
)";

bool TakeValue(int argc, char** argv, int& i, std::string& value)
{
    if (i + 1 >= argc)
    {
        std::cerr << argv[i] << " needs a value\n";
        return false;
    }
    value = argv[++i];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    nrserver::ServerOptions options;
    std::string addUser, approveUser, email, passwordFile, value;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        bool ok = true;
        if (arg == "--help" || arg == "-h")
        {
            std::cout << kUsage;
            return 0;
        }
        else if (arg == "--data")
            ok = TakeValue(argc, argv, i, options.dataFolder);
        else if (arg == "--host")
            ok = TakeValue(argc, argv, i, options.host);
        else if (arg == "--port" && (ok = TakeValue(argc, argv, i, value)))
            options.port = std::atoi(value.c_str());
        else if (arg == "--port-file")
            ok = TakeValue(argc, argv, i, options.portFile);
        else if (arg == "--cert")
            ok = TakeValue(argc, argv, i, options.certFile);
        else if (arg == "--key")
            ok = TakeValue(argc, argv, i, options.keyFile);
        else if (arg == "--public-url")
            ok = TakeValue(argc, argv, i, options.publicUrl);
        else if (arg == "--session-days" && (ok = TakeValue(argc, argv, i, value)))
            options.sessionLifetimeSeconds = std::max(1L, std::atol(value.c_str())) * 24 * 3600;
        else if (arg == "--updates")
            ok = TakeValue(argc, argv, i, options.updatesFile);
        else if (arg == "--approve-new-accounts")
            options.approveNewAccounts = true;
        else if (arg == "--test-mode")
            options.testMode = true;
        else if (arg == "--request-log")
            ok = TakeValue(argc, argv, i, options.requestLogFile);
        else if (arg == "--add-user")
            ok = TakeValue(argc, argv, i, addUser);
        else if (arg == "--password-file")
            ok = TakeValue(argc, argv, i, passwordFile);
        else if (arg == "--email")
            ok = TakeValue(argc, argv, i, email);
        else if (arg == "--approve")
            ok = TakeValue(argc, argv, i, approveUser);
        else if (arg == "--port" || arg == "--session-days")
            ok = false;
        else
        {
            std::cerr << "unknown option " << arg << " (see --help)\n";
            return 2;
        }
        if (!ok)
            return 2;
    }
    if (options.dataFolder.empty())
    {
        std::cerr << "--data is required (see --help)\n";
        return 2;
    }
    if (options.certFile.empty() != options.keyFile.empty())
    {
        std::cerr << "--cert and --key go together\n";
        return 2;
    }
    if (options.port < 0 || options.port > 65535)
    {
        std::cerr << "--port must be 0..65535\n";
        return 2;
    }

    nrserver::ServerStore store;
    std::string error;
    if (!store.Open(options.dataFolder, error))
    {
        std::cerr << "nr-cloud-server: " << error << "\n";
        return 1;
    }

    if (!addUser.empty())
    {
        std::string password;
        if (passwordFile.empty())
            std::getline(std::cin, password);
        else
        {
            std::ifstream in(passwordFile);
            std::getline(in, password);
        }
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
        if (!store.CreateAccount(addUser, password, email, {}, {}, {}, 0, false, true, error))
        {
            std::cerr << "nr-cloud-server: " << error << "\n";
            return 1;
        }
        std::cout << "account " << addUser << " created\n";
        return 0;
    }
    if (!approveUser.empty())
    {
        if (!store.SetApproved(approveUser, true))
        {
            std::cerr << "nr-cloud-server: no account " << approveUser << "\n";
            return 1;
        }
        std::cout << "account " << approveUser << " approved\n";
        return 0;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server, so the database closes cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    nrserver::CloudServer server(options, store);
    std::thread stopper([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.Stop();
    });
    stopper.detach();

    if (!server.Run(error))
    {
        std::cerr << "nr-cloud-server: " << error << "\n";
        return 1;
    }
    return 0;
}
