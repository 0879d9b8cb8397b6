#include "CloudServerSocket.h"
#include "CloudTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The sync server in a crowd: one account's lists that are asked for and never read hold no worker another user
// needs, and at the connection bound strangers from ever new addresses never cut a client's request on its way.

namespace nr::test
{

namespace
{

double CrowdNowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

std::string CrowdJsonString(const std::string& text)
{
    return juce::JSON::toString(juce::String::fromUTF8(text.c_str())).toStdString();
}

std::string CrowdPost(int port, const std::string& path, const std::string& body, const std::string& from = {})
{
    return CloudServerSocket::Exchange(
        port, CloudServerSocket::Request("POST", path, body, "Content-Type: application/json\r\n"), 10000, from);
}

std::string CrowdLogOn(int port, const std::string& user, const std::string& password)
{
    const auto answer = CrowdPost(port, "/api/Logon", "{\"User\":\"" + user + "\",\"Password\":\"" + password + "\"}");
    return juce::JSON::parse(juce::String::fromUTF8(CloudServerSocket::Body(answer).c_str()))["ApiSessionKey"]
        .toString()
        .toStdString();
}

/** An idea post of the idea numbered so, its notes padding it to about the given size. */
std::string CrowdIdeaPost(const std::string& key, int number, size_t bytes)
{
    std::string idea = "{\"UUID\":\"" + juce::String::toHexString(number).paddedLeft('0', 32).toStdString() +
                       "\",\"Revision\":1,\"Files\":[\"a.flac\"],\"Notes\":\"";
    idea += std::string(bytes, 'n') + "\"}";
    return "{\"ApiSessionKey\":\"" + key + "\",\"Idea\":" + CrowdJsonString(idea) + "}";
}

} // namespace

TEST(CloudServerCrowdTest, ListsAskedForAndNeverReadHoldNoWorkerAnotherUserNeeds)
{
    // Sixteen workers. One account's list is 8 MiB: far more than the sockets' buffers take, so a list nobody
    // reads holds its worker until the write time-out (10 s).
    CloudTestServer server({"--workers", "16", "--account-ideas-mb", "20"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("mallory", "mallory-pw-1"));
    ASSERT_TRUE(server.AddUser("bob", "bob-pw-2"));
    const int port = server.Port();
    const auto mallory = CrowdLogOn(port, "mallory", "mallory-pw-1");
    const auto bob = CrowdLogOn(port, "bob", "bob-pw-2");
    ASSERT_FALSE(mallory.empty());
    ASSERT_FALSE(bob.empty());
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(CloudServerSocket::Status(CrowdPost(port, "/api/Norvane/Idea", CrowdIdeaPost(mallory, i, 1 << 20))),
                  200)
            << i;

    // 32 lists asked for from four addresses, none read.
    std::vector<std::unique_ptr<CloudServerSocket>> lists;
    for (int i = 0; i < 32; ++i)
    {
        lists.push_back(std::make_unique<CloudServerSocket>(port, "127.80.0." + std::to_string(1 + i % 4)));
        ASSERT_TRUE(lists.back()->Send(CloudServerSocket::Request("GET", "/api/Norvane/Ideas?sessionKey=" + mallory)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Another user's requests, each answered at once.
    struct Step
    {
        const char* what;
        std::string request;
    };
    const Step steps[] = {
        {"GET Languages", CloudServerSocket::Request("GET", "/api/Languages")},
        {"GET Ideas", CloudServerSocket::Request("GET", "/api/Norvane/Ideas?sessionKey=" + bob)},
        {"POST Idea", CloudServerSocket::Request("POST", "/api/Norvane/Idea", CrowdIdeaPost(bob, 1000, 100),
                                                 "Content-Type: application/json\r\n")},
        {"a 20 kB upload",
         CloudServerSocket::Upload("/api/Norvane/File?sessionKey=" + bob +
                                       "&ideaId=" + juce::String::toHexString(1000).paddedLeft('0', 32).toStdString(),
                                   "a.flac", std::string(20000, 'f'))},
    };
    double slowest = 0;
    for (const auto& step : steps)
    {
        const double start = CrowdNowMs();
        const auto answer = CloudServerSocket::Exchange(port, step.request, 15000, "127.81.0.1");
        const double took = CrowdNowMs() - start;
        slowest = std::max(slowest, took);
        EXPECT_EQ(CloudServerSocket::Status(answer), 200) << step.what << ": " << answer.substr(0, 300);
        EXPECT_LT(took, 1000.0) << step.what;
    }

    // Her id list is another long answer (megabytes at her ideas' bound): while her lists hold her share, it is
    // answered busy at once too, from an address of its own.
    const auto ids = CloudServerSocket::Exchange(
        port, CloudServerSocket::Request("GET", "/api/Norvane/IdeaId?sessionKey=" + mallory), 3000, "127.80.0.9");
    EXPECT_EQ(CloudServerSocket::Status(ids), 503) << ids.substr(0, 300);
    EXPECT_EQ(CloudServerSocket::Header(ids, "Retry-After"), "2");

    // The lists beyond the account's share were answered busy at once, with a time to come back.
    int sent = 0, busy = 0;
    for (auto& list : lists)
    {
        const auto head = list->ReadSome(3000);
        const int status = CloudServerSocket::Status(head);
        sent += status == 200;
        busy += status == 503 && head.find("Retry-After: 2") != std::string::npos;
    }
    std::cout << "[ figures  ] 32 lists never read: " << sent << " sent, " << busy
              << " busy; another user's slowest request " << slowest << " ms\n";
    EXPECT_EQ(sent, 8);
    EXPECT_EQ(busy, 24);
}

TEST(CloudServerCrowdTest, AtTheConnectionBoundARequestOnItsWayIsNeverCutForANewcomer)
{
    // 40 connections in all. A client holds three, each moving requests: one back to back, one posting ideas
    // whose bodies come in two parts 300 ms apart, one resting 400 ms between requests; and it opens a fourth anew
    // for each request, whose request comes 300 ms after the connection (as when its first packet is lost and
    // sent again). A stranger opens silent connections from ever new addresses, one each, well past the bound.
    CloudTestServer server({"--connections", "40", "--keep-alive", "60"});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.AddUser("alice", "alice-pw-1"));
    const int port = server.Port();
    const auto alice = CrowdLogOn(port, "alice", "alice-pw-1");
    ASSERT_FALSE(alice.empty());
    const std::string request = CloudServerSocket::Request("GET", "/api/Countries");
    const std::string post = CloudServerSocket::Request("POST", "/api/Norvane/Idea", CrowdIdeaPost(alice, 7, 2000),
                                                        "Content-Type: application/json\r\n");
    const double end = CrowdNowMs() + 4000;

    std::atomic<int> asked{0}, answered{0};
    std::vector<std::string> failures(4);
    const auto client = [&](int kind)
    {
        auto connection = std::make_unique<CloudServerSocket>(port, "127.82.0.1");
        while (CrowdNowMs() < end)
        {
            ++asked;
            bool sent = false;
            if (kind == 3)
            {
                connection = std::make_unique<CloudServerSocket>(port, "127.82.0.1");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            if (kind == 1)
            {
                const size_t half = post.size() - 1000;
                sent = connection->Send(post.substr(0, half));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                sent = sent && connection->Send(post.substr(half));
            }
            else
                sent = connection->Send(request);
            const auto answer = sent ? connection->ReadAnswer(5000) : std::string();
            if (CloudServerSocket::Status(answer) != 200)
            {
                failures[size_t(kind)] =
                    "connection " + std::to_string(kind) + ", a request after " + std::to_string(answered.load()) +
                    " answers: " + (answer.empty() ? std::string("cut, no answer") : answer.substr(0, 120));
                return;
            }
            ++answered;
            // The server ends a kept-alive connection after its share of requests, and says so in the answer.
            if (CloudServerSocket::Header(answer, "Connection") == "close")
                connection = std::make_unique<CloudServerSocket>(port, "127.82.0.1");
            if (kind == 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    };
    std::vector<std::thread> clients;
    for (int kind = 0; kind < 4; ++kind)
        clients.emplace_back(client, kind);

    std::vector<std::unique_ptr<CloudServerSocket>> strangers;
    for (int i = 0; CrowdNowMs() < end - 500 && i < 200; ++i)
    {
        strangers.push_back(std::make_unique<CloudServerSocket>(port, "127.83." + std::to_string(i / 200) + "." +
                                                                          std::to_string(1 + i % 200)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& thread : clients)
        thread.join();
    int strangersClosed = 0;
    for (auto& stranger : strangers)
        strangersClosed += stranger->ClosedByServer(0);

    std::cout << "[ figures  ] " << strangers.size() << " strangers at a bound of 40 (" << strangersClosed
              << " closed): the client's requests " << answered.load() << " of " << asked.load() << " answered\n";
    for (const auto& failure : failures)
        EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(answered.load(), asked.load());
    EXPECT_GT(strangersClosed, 0) << "the bound was never reached";
}

} // namespace nr::test
