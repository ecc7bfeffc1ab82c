// The engine pool keeps the engines it was asked to keep and frees the others once idle.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "standin/engine/EnginePool.h"
#include "standin/engine/TesseractRecognizer.h"

namespace standin {
namespace {

using namespace std::chrono_literals;

TEST(StandinEnginePool, KeepsTheKeptEnginesAndFreesOthersOnceIdle) {
    EnginePool pool(kDefaultTessdata, 300ms);
    pool.Keep("eng", 2);
    EXPECT_EQ(pool.Alive(), 2);
    {
        // Three at once: one more than kept, and one of another language.
        const auto a = pool.Acquire("eng");
        const auto b = pool.Acquire("eng");
        const auto c = pool.Acquire("eng");
        const auto osd = pool.Acquire("osd");
        EXPECT_EQ(pool.Alive(), 4);
    }
    for (int i = 0; i < 500 && pool.Alive() > 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(pool.Alive(), 2);
    EXPECT_EQ(pool.Created(), 4);
    // The kept ones stay however long they wait.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(pool.Alive(), 2);
    pool.Acquire("eng");
    EXPECT_EQ(pool.Created(), 4);
}

}  // namespace
}  // namespace standin
