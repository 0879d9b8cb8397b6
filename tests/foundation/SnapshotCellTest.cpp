#include "foundation/basics/SnapshotCell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace nr
{
namespace
{

// Three words that belong together: a reader that mixed two stores would see them disagree.
struct Triple
{
    std::uint64_t a = 0;
    std::uint64_t b = ~std::uint64_t{0};
    std::uint64_t c = 0;
    bool Whole() const { return b == ~a && c == a * 3; }
};

Triple Make(std::uint64_t n)
{
    return Triple{n, ~n, n * 3};
}

TEST(SnapshotCell, ReadersSeeOnlyWholeStoresWhileSeveralThreadsStore)
{
    SnapshotCell<Triple> cell{Make(0)};
    EXPECT_TRUE(cell.Load().Whole());
    EXPECT_EQ(cell.Load().a, 0u);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> failedStores{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r)
        threads.emplace_back(
            [&]
            {
                while (!done)
                {
                    if (!cell.Load().Whole())
                        ++torn;
                    reads.fetch_add(1);
                }
            });
    for (std::uint64_t w = 1; w <= 3; ++w)
        threads.emplace_back(
            [&, w]
            {
                for (std::uint64_t i = 0; i < 100000; ++i)
                    if (!cell.Store(Make(w << 32 | i)))
                        ++failedStores;
            });
    for (size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    done = true;
    threads[0].join();
    threads[1].join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failedStores.load(), 0); // three writers never fill all eight slots
    EXPECT_GT(reads.load(), 0);
    // The last store of one of the writers stays.
    const std::uint64_t last = cell.Load().a;
    EXPECT_EQ(last & 0xFFFFFFFFu, 99999u);
    EXPECT_TRUE(cell.Load().Whole());

    // A store from one thread is what the next read gives.
    EXPECT_TRUE(cell.Store(Make(42)));
    EXPECT_EQ(cell.Load().a, 42u);
}

/** One writer stores 1, 2, 3, ... while readers load without pause. A reader must never get a value older
    than one it already got, nor one older than the last store that had returned before its load began: a
    value read from a slot that is being refilled before it is published breaks the first rule as soon as
    the next load finds the published (older) value again. */
template <int Slots> void ExpectReadsFollowThePublicationOrder(std::chrono::milliseconds budget)
{
    SnapshotCell<Triple, Slots> cell{Make(0)};
    std::atomic<std::uint64_t> stored{0}; // the last store that returned
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0}, stale{0}, torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 6; ++r)
        readers.emplace_back(
            [&]
            {
                std::uint64_t last = 0;
                while (!done.load())
                {
                    const std::uint64_t floor = stored.load();
                    const Triple t = cell.Load();
                    torn += t.Whole() ? 0 : 1;
                    backwards += t.a < last ? 1 : 0;
                    stale += t.a < floor ? 1 : 0;
                    last = t.a > last ? t.a : last;
                    reads.fetch_add(1);
                }
            });
    // The fault needs a reader held up at the wrong moment while the writer is at another: the writer runs for
    // a while, not for a number of stores.
    const auto end = std::chrono::steady_clock::now() + budget;
    std::uint64_t stores = 0;
    while (std::chrono::steady_clock::now() < end)
        for (int i = 0; i < 1000; ++i)
        {
            ASSERT_TRUE(cell.Store(Make(++stores)));
            stored.store(stores);
        }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0) << "a reader got a value, then an older one";
    EXPECT_EQ(stale.load(), 0) << "a reader got a value older than one already published";
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(cell.Load().a, stores);
}

TEST(SnapshotCell, ReadersNeverGoBackInTimeWithOneWriter)
{
    // Three slots: a slot comes back to the writer every second store, so a reader that lingers between the
    // published word and its copy meets a refill often.
    ExpectReadsFollowThePublicationOrder<3>(std::chrono::milliseconds(2500));
    ExpectReadsFollowThePublicationOrder<8>(std::chrono::milliseconds(500));
}

TEST(SnapshotCell, UpdatesFromSeveralThreadsLoseNoChange)
{
    // Three threads each add 1 to the first word 20000 times, racing for the same published word: an addition
    // made on a value another thread had already replaced would be lost.
    SnapshotCell<Triple, 4> cell{Triple{0, 7, 0}};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 20000; ++i)
                    failed += cell.Update([](Triple v) { return Triple{v.a + 1, v.b, v.c}; }) ? 0 : 1;
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    const Triple end = cell.Load();
    EXPECT_EQ(end.a, 60000u);
    EXPECT_EQ(end.b, 7u);
}

} // namespace
} // namespace nr
