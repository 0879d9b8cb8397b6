/*
 * Turns the command line into either one account command or a running sync service. The options
 * are gathered into a ServerOptions, which main checks as a whole before it opens the ServerStore
 * on the data folder. Adding or approving an account then works on that store directly and ends
 * the process. Otherwise the store is prepared for log-ons, the connection limits are fitted to
 * the open-files limit, and a CloudServer built from the options and the store runs until it fails
 * or a signal stops it. The parsing helpers share main's argument index, and whichever finds a bad
 * value prints the message itself, so main only has to exit.
 */
#include "CloudServer.h"
#include "ServerStore.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace
{

// Printed as it stands by --help. The defaults and units quoted here are plain text: the values in
// force come from ServerOptions and the ranges from the calls in main, so a change to either has
// to be repeated here by hand.
const char* kUsage = R"(nr-cloud-server: the sync service the Norvane program talks to.

Run the service:
  nr-cloud-server --data DIR [--host 127.0.0.1] [--port 8080] [--cert FILE --key FILE]
                  [--public-url URL] [--session-days 30] [--updates FILE]
                  [--approve-new-accounts] [--port-file FILE]
                  [--header-timeout 10] [--read-timeout 10] [--write-timeout 10]
                  [--keep-alive 5] [--keep-alive-requests 20] [--workers 64]
                  [--address-workers 8] [--address-connections 64] [--connections N]
                  [--body-grace 5] [--rate-window 10] [--account-uploads 4]
                  [--max-upload-mb 1024] [--account-quota-mb 10240] [--account-ideas-mb 12]
                  [--logon-attempts 10] [--attempt-window 300]
                  [--logon-interval-ms 1000] [--logon-longest-interval-ms 60000]
                  [--account-creations 20] [--log FILE] [--log-max-mb 100]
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
  --public-url URL        the API address clients reach this server at (https://cloud.example.com/api); download
                          addresses start with it (default: the listening address, 127.0.0.1 for 0.0.0.0)
  --session-days N        lifetime of a session key (default 30)
  --updates FILE          JSON array answered as "ProductUpdates" by the update check
  --approve-new-accounts  accounts created through the API start approved
  --header-timeout S      a connection's TLS handshake, and each request's line and headers, must arrive
                          within S seconds (default 10)
  --read-timeout S        longest wait for more of a request body (default 10); a whole request must
                          arrive within the header time-out plus its body's length at 16 KiB/s
  --body-grace S          once a body has been read for S seconds (default 5), every stretch of the
  --rate-window S         last S seconds (default 10) must have brought it at 16 KiB/s, or it is dropped
  --write-timeout S       longest wait for a client to take more of an answer (default 10)
  --keep-alive S          an idle kept-alive connection closes after S seconds (default 5)
  --keep-alive-requests N requests served on one connection before it closes (default 20)
  --workers N             connections served at once; further ones wait for a free worker (default 64)
  --address-workers N     connections of one client address served at once (default 8); its further ones
                          wait while other addresses are served
  --address-connections N connections one client address may hold open, served or waiting (default 64); a
                          further one is closed at once
  --connections N         connections held open in all (default: what the open-files limit leaves after a
                          reserve for the store and the workers, at most 10000; the soft limit is raised to
                          the hard one at start). At the bound a new client takes the place of an idle
                          connection of the address holding the most, or is closed at once
  --account-uploads N     file uploads (and idea posts longer than 64 KiB) one account sends at once
                          (default 4); a further one is answered with 503 "busy" and Retry-After
  --max-upload-mb N       largest file upload in MiB (default 1024); other requests take small bodies only
  --account-quota-mb N    what one account may store in MiB, its files and its ideas' texts together (default
                          10240); a post or upload past it is refused with HTTP 507 and "quota exceeded"
  --account-ideas-mb N    what one account's ideas' texts may take together in MiB (default 12), within the
                          quota; they make its idea list, which the program reads only up to 16 MiB
  --logon-attempts N      wrong passwords for one account from one address within the attempt window
                          (default 10); more are answered with HTTP 429, "too many attempts" and
                          Retry-After for that account from that address only. An account with more wrong
                          passwords than this from all addresses is slowed down (one check per interval,
                          doubling up to the longest), given in turn to the waiting address with the fewest
                          wrong passwords, except for a device bringing the token of an earlier log-on; one
                          address gets 5 times as many over all accounts. Account creations are limited to N
                          per address and name.
  --account-creations N   accounts made through the API within the attempt window, over all addresses
                          (default 20): each costs a password hash
  --attempt-window S      the attempt window in seconds (default 300)
  --logon-interval-ms N   a slowed account's first interval between password checks (default 1000)
  --logon-longest-interval-ms N
                          its longest interval (default 60000)
  --log FILE              append the log of log-ons, refusals and limits to FILE (default: standard error)
  --log-max-mb N          the log file's bound in MiB (default 100; a fraction such as 0.5 is taken): a file
                          that reaches it is renamed to FILE.1, replacing an earlier one, and begun anew
  --test-mode             for tests only: records every request (GET /_test/requests) and takes forced
                          answers, delays and dropped connections per endpoint (POST /_test/control)
  --request-log FILE      with --test-mode: also append each request to FILE, one JSON object a line
  --help                  this text
)";

// Moves the caller's index onto the value, so main's loop goes on with the argument after it.
// Whatever follows the option is taken, even when it looks like another option: "--data --port"
// makes "--port" the folder. With nothing left the index stays put, the option's name is printed
// and value is untouched.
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

/** A whole number in [lowest, highest], the whole text. */
bool TakeNumber(int argc, char** argv, int& i, std::int64_t lowest, std::int64_t highest, std::int64_t& number)
{
    // Read as text first, so that a missing value is reported by TakeValue and a malformed one by
    // the message below.
    std::string value;
    if (!TakeValue(argc, argv, i, value))
        return false;
    const char* end = value.data() + value.size();
    // from_chars takes no leading space and no plus sign, and stops at the first character that is
    // no digit. Comparing last with the end of the text therefore refuses "80x", which would
    // otherwise pass as 80. A number too large for 64 bits comes back as an error instead of
    // wrapping round.
    const auto [last, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc() || last != end || number < lowest || number > highest)
    {
        // TakeValue has already moved i to the value, so the option's name is one place back.
        std::cerr << argv[i - 1] << " takes a whole number from " << lowest << " to " << highest << "\n";
        return false;
    }
    return true;
}

/** Descriptors kept beside the connections: per worker its store connection's files and the file it reads or
    writes, and a few for the database, the log, the listening socket and the standard streams. */
constexpr std::int64_t kDescriptorsPerWorker = 4;
// Together with the share of each worker this makes the reserve: 64 workers need 4 * 64 + 64 = 320
// descriptors.
constexpr std::int64_t kDescriptorsKept = 64;
/** The default bound of connections when the open-files limit allows more: each may buffer a head and the first
    part of its body (128 KiB). */
constexpr std::int64_t kMostConnections = 10000;

/** Raises the open-files limit to its hard limit and bounds the connections below what is left after the
    reserve, unless a bound was given; an address gets no more than that either. A note for the operator when
    the limit is low. */
void BoundConnections(nrserver::ConnectionLimits& limits, std::string& note)
{
    // The worker count must be final before this runs, since the reserve grows with it; main calls
    // it after all options are read and before the server gets its copy of the limits or a
    // reference to them.
    rlimit files{};
    // Stands in when getrlimit fails, so that the sums below still have a modest limit to work
    // from.
    std::int64_t open = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0)
    {
        // A process may raise its soft limit as far as the hard one without privileges.
        if (files.rlim_cur < files.rlim_max)
        {
            // The limit is read back after the attempt: if setrlimit is refused, files would
            // otherwise keep the hoped-for value and the bound would be worked out from
            // descriptors the process does not have.
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        // RLIM_INFINITY is a marker and no usable count, so "unlimited" becomes 2^30, far above
        // kMostConnections and still harmless in the subtraction below.
        open = files.rlim_cur == RLIM_INFINITY ? std::int64_t(1) << 30 : std::int64_t(files.rlim_cur);
    }
    // With a limit of 1024 and 64 workers this is 1024 - 256 - 64 = 704, less
    // kConnectionsOverBound. It turns negative when the workers alone need more than the limit
    // allows, which is why the sum is signed.
    const std::int64_t left = open - kDescriptorsPerWorker * limits.workers - kDescriptorsKept -
                              nrserver::GuardedHttpServer::kConnectionsOverBound;
    // Zero means that no bound was given; --connections accepts 1 and up, so a user's value is
    // never mistaken for it. The clamp keeps at least 16 connections even when left is smaller or
    // negative, and its upper end makes the cast to int lossless.
    if (limits.connections == 0)
        limits.connections = int(std::clamp<std::int64_t>(left, 16, kMostConnections));
    // True when the floor of 16 was applied to a smaller remainder, or when --connections asks for
    // more than is left. Asking for 5000 with 700 left gives the note, yet 5000 stays in force:
    // the operator is told, not overruled.
    if (left < limits.connections)
        note = "the open-files limit of " + std::to_string(open) + " leaves " + std::to_string(left) +
               " descriptors for connections, fewer than the " + std::to_string(limits.connections) +
               " served: raise it (ulimit -n) or lower --workers or --connections";
    // Has to follow the choice of limits.connections, which may still have been zero above.
    limits.addressConnections = std::min(limits.addressConnections, limits.connections);
}

/** A decimal number (such as 0.5) more than 0 and at most highest, the whole text; unit names it in the
    message. */
bool TakeDecimal(int argc, char** argv, int& i, double highest, const char* unit, double& number)
{
    std::string value;
    if (!TakeValue(argc, argv, i, value))
        return false;
    char* end = nullptr;
    number = std::strtod(value.c_str(), &end);
    // The range test is written as a negated "inside" so that "nan", which strtod accepts, is
    // refused: each comparison with it is false. "inf" fails against highest. The end pointer
    // catches trailing text, as in "5s".
    if (value.empty() || end != value.c_str() + value.size() || !(number > 0.0 && number <= highest))
    {
        // The cast makes the bound print as 1048576; as a double the stream would show it as
        // 1.04858e+06.
        std::cerr << argv[i - 1] << " takes " << unit << ", more than 0 and at most " << std::int64_t(highest) << "\n";
        return false;
    }
    return true;
}

/** Seconds in (0, 3600], as milliseconds. */
bool TakeSeconds(int argc, char** argv, int& i, int& milliseconds)
{
    double seconds = 0;
    if (!TakeDecimal(argc, argv, i, 3600.0, "seconds", seconds))
        return false;
    // Adding 0.5 rounds to the nearest millisecond, so 2.5 gives 2500. A tiny value such as 0.0004
    // would round to 0, and the floor of 1 keeps it a real time-out. The largest, 3600 seconds, is
    // 3600000 and fits an int.
    milliseconds = std::max(1, int(seconds * 1000.0 + 0.5));
    return true;
}

/** Mebibytes in (0, 1048576], as bytes (at least one). */
bool TakeMegabytes(int argc, char** argv, int& i, std::int64_t& bytes)
{
    double megabytes = 0;
    if (!TakeDecimal(argc, argv, i, 1048576.0, "mebibytes", megabytes))
        return false;
    // Rounded in the same way: 0.5 becomes 524288 bytes. The upper end, 1048576 MiB, is 2^40 bytes
    // and needs the 64-bit type.
    bytes = std::max<std::int64_t>(1, std::int64_t(megabytes * 1048576.0 + 0.5));
    return true;
}

} // namespace

// Exit codes: 0 for success and --help, 2 for a command line that can't be used, 1 when the store,
// an account command or the server fails. An option given twice keeps its last value.
int main(int argc, char** argv)
{
    nrserver::ServerOptions options;
    std::string addUser, approveUser, email, passwordFile, value;
    // Scratch for the numeric options, copied out in the same branch that fills it. The ranges
    // passed to TakeNumber are what make those copies lossless: values cast to int end at 1000000
    // or below, and the largest size, 2^30 MiB, is 2^50 bytes. Widening a range means checking its
    // cast or product again.
    std::int64_t number = 0;
    for (int i = 1; i < argc; ++i)
    {
        // A copy of the option's name: the helpers move i on to the value while the rest of the
        // chain still compares against the option.
        const std::string arg = argv[i];
        // Stays true for plain switches. A numeric option enters its own branch only if TakeNumber
        // succeeds; after a failure the later comparisons are still tried, and the run ends with
        // exit code 2.
        bool ok = true;
        if (arg == "--help" || arg == "-h")
        {
            // Acts as soon as it is reached, so it needs no --data, but a bad option standing
            // before it still ends the run first.
            std::cout << kUsage;
            return 0;
        }
        else if (arg == "--data")
            ok = TakeValue(argc, argv, i, options.dataFolder);
        else if (arg == "--host")
            ok = TakeValue(argc, argv, i, options.host);
        else if (arg == "--port" && (ok = TakeNumber(argc, argv, i, 0, 65535, number)))
            options.port = int(number);
        else if (arg == "--port-file")
            ok = TakeValue(argc, argv, i, options.portFile);
        else if (arg == "--cert")
            ok = TakeValue(argc, argv, i, options.certFile);
        else if (arg == "--key")
            ok = TakeValue(argc, argv, i, options.keyFile);
        else if (arg == "--public-url")
            ok = TakeValue(argc, argv, i, options.publicUrl);
        else if (arg == "--session-days" && (ok = TakeNumber(argc, argv, i, 1, 36500, number)))
            options.sessionLifetimeSeconds = number * 24 * 3600;
        else if (arg == "--header-timeout")
            ok = TakeSeconds(argc, argv, i, options.limits.headerTimeoutMs);
        else if (arg == "--read-timeout")
            ok = TakeSeconds(argc, argv, i, options.limits.readTimeoutMs);
        else if (arg == "--write-timeout")
            ok = TakeSeconds(argc, argv, i, options.limits.writeTimeoutMs);
        else if (arg == "--keep-alive")
            ok = TakeSeconds(argc, argv, i, options.limits.keepAliveTimeoutMs);
        else if (arg == "--keep-alive-requests" && (ok = TakeNumber(argc, argv, i, 1, 100000, number)))
            options.limits.keepAliveRequests = int(number);
        else if (arg == "--workers" && (ok = TakeNumber(argc, argv, i, 1, 1000, number)))
            options.limits.workers = int(number);
        else if (arg == "--address-workers" && (ok = TakeNumber(argc, argv, i, 1, 1000, number)))
            options.limits.addressWorkers = int(number);
        else if (arg == "--address-connections" && (ok = TakeNumber(argc, argv, i, 1, 100000, number)))
            options.limits.addressConnections = int(number);
        else if (arg == "--connections" && (ok = TakeNumber(argc, argv, i, 1, 1000000, number)))
            options.limits.connections = int(number);
        else if (arg == "--account-creations" && (ok = TakeNumber(argc, argv, i, 1, 1000000, number)))
            options.accountCreations = int(number);
        else if (arg == "--log")
            ok = TakeValue(argc, argv, i, options.logFile);
        else if (arg == "--log-max-mb")
            ok = TakeMegabytes(argc, argv, i, options.logMaxBytes);
        else if (arg == "--body-grace")
            ok = TakeSeconds(argc, argv, i, options.limits.bodyGraceMs);
        else if (arg == "--rate-window")
            ok = TakeSeconds(argc, argv, i, options.limits.rateWindowMs);
        else if (arg == "--account-uploads" && (ok = TakeNumber(argc, argv, i, 1, 1000, number)))
            options.accountBodies = int(number);
        else if (arg == "--max-upload-mb" && (ok = TakeNumber(argc, argv, i, 1, 1 << 20, number)))
            options.maxUploadBytes = number * 1024 * 1024;
        else if (arg == "--account-quota-mb" && (ok = TakeNumber(argc, argv, i, 1, std::int64_t(1) << 30, number)))
            options.accountQuotaBytes = number * 1024 * 1024;
        else if (arg == "--account-ideas-mb" && (ok = TakeNumber(argc, argv, i, 1, std::int64_t(1) << 30, number)))
            options.accountIdeaBytes = number * 1024 * 1024;
        else if (arg == "--logon-attempts" && (ok = TakeNumber(argc, argv, i, 1, 1000000, number)))
            options.logonAttempts = int(number);
        else if (arg == "--attempt-window" && (ok = TakeNumber(argc, argv, i, 1, 7 * 24 * 3600, number)))
            options.attemptWindowSeconds = number;
        else if (arg == "--logon-interval-ms" && (ok = TakeNumber(argc, argv, i, 1, 3600 * 1000, number)))
            options.logOnIntervalMs = number;
        else if (arg == "--logon-longest-interval-ms" && (ok = TakeNumber(argc, argv, i, 1, 24 * 3600 * 1000, number)))
            options.logOnLongestIntervalMs = number;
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
        else if (arg == "--port" || arg == "--session-days" || arg == "--keep-alive-requests" || arg == "--workers" ||
                 arg == "--address-workers" || arg == "--address-connections" || arg == "--connections" ||
                 arg == "--account-creations" || arg == "--max-upload-mb" || arg == "--logon-attempts" ||
                 arg == "--attempt-window" || arg == "--logon-interval-ms" || arg == "--logon-longest-interval-ms")
            ok = false;
        else
        {
            std::cerr << "unknown option " << arg << " (see --help)\n";
            return 2;
        }
        // No message here, because the helper that failed has already printed one.
        if (!ok)
            return 2;
    }
    // The checks across options wait until the loop is done, since options may come in any order.
    if (options.dataFolder.empty())
    {
        std::cerr << "--data is required (see --help)\n";
        return 2;
    }
    // Unequal emptiness means that exactly one of the two was given; both or neither passes.
    if (options.certFile.empty() != options.keyFile.empty())
    {
        std::cerr << "--cert and --key go together\n";
        return 2;
    }
    // rfind with position 0 can match only at the very start, which makes it a prefix test. An
    // empty URL passes, as it means the option was not used.
    if (!options.publicUrl.empty() && options.publicUrl.rfind("http://", 0) != 0 &&
        options.publicUrl.rfind("https://", 0) != 0)
    {
        std::cerr << "--public-url must start with http:// or https://\n";
        return 2;
    }

    // Declared before the server that is built from it, so it is destroyed after the server.
    nrserver::ServerStore store;
    // Receives the reason from Open, CreateAccount, PrepareLogOn and Run; each of those failures
    // prints it and exits with 1.
    std::string error;
    // An account command may run beside the running server: it leaves the server's files alone.
    if (!store.Open(options.dataFolder, error, addUser.empty() && approveUser.empty()))
    {
        std::cerr << "nr-cloud-server: " << error << "\n";
        return 1;
    }

    // Returns on both outcomes, so when --approve is given as well, only the account is added.
    if (!addUser.empty())
    {
        // Only the first line is used. If nothing can be read, the text stays empty and is handed
        // to CreateAccount like that.
        std::string password;
        if (passwordFile.empty())
            std::getline(std::cin, password);
        else
        {
            std::ifstream in(passwordFile);
            std::getline(in, password);
        }
        // getline drops the line feed but keeps the carriage return of a file with Windows line
        // ends, which would become part of the password: "secret\r" is cut to "secret".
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
        // SetApproved gives no reason, only false, which is reported as an unknown account.
        if (!store.SetApproved(approveUser, true))
        {
            std::cerr << "nr-cloud-server: no account " << approveUser << "\n";
            return 1;
        }
        std::cout << "account " << approveUser << " approved\n";
        return 0;
    }

    // Reached only when serving, since both account commands have returned by now.
    if (!store.PrepareLogOn(error))
    {
        std::cerr << "nr-cloud-server: " << error << "\n";
        return 1;
    }
    std::string note;
    // Changes options.limits in place, so it has to come before the server is constructed from
    // options.
    BoundConnections(options.limits, note);
    // A warning only; the server starts all the same.
    if (!note.empty())
        std::cerr << "nr-cloud-server: " << note << "\n";

    // SIGINT and SIGTERM are taken by one thread that stops the server, so the database closes cleanly.
    sigset_t signals;
    // A sigset_t has no defined content until it is initialised, so it is emptied before signals
    // are added.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the server and the stopper thread exist: a new thread inherits the mask of
    // the one that starts it. A thread begun with these signals unblocked could receive SIGTERM
    // with its default action, which ends the process at once without any destructor. sigwait also
    // requires them to be blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    nrserver::CloudServer server(options, store);
    // The server is captured by reference, so it has to be constructed first; the signal set is
    // copied, so the thread depends on no other local of main.
    std::thread stopper(
        [&server, signals]
        {
            int received = 0;
            // Sleeps until one of the two signals is pending and takes it. This happens once: a
            // further Ctrl+C while the server stops finds the signal still blocked and does not
            // cut the shutdown short.
            sigwait(&signals, &received);
            server.Stop();
        });
    // When Run fails by itself no signal has come and the thread is still waiting, so a join would
    // hang. Leaving it joinable is no choice either, as the destructor of a joinable std::thread
    // calls std::terminate.
    stopper.detach();

    // Occupies the main thread while the service runs. Both outcomes leave by return and not by
    // exit(), so the destructors of server and then store run.
    if (!server.Run(error))
    {
        std::cerr << "nr-cloud-server: " << error << "\n";
        return 1;
    }
    return 0;
}
