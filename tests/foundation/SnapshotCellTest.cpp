#include "foundation/basics/SnapshotCell.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace nr
