// The pipe between the thread that receives a body and the one that writes
// it: every byte arrives once and in order through a ring smaller than the
// body, a batch or the producer's close wakes the consumer, a few bytes still
// reach it at its deadline, and a refusal or a cancel ends the pipe for the
// producer, also one that waits for room.
#include "update/download/bodypipe.h"
#include "tests/support/testbytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace kelvo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough that only a wake-up, never the deadline, ends a wait in a
// passing test.
constexpr auto kFarAway = 1h;

struct Collected {
    std::string bytes;
    std::size_t pieces = 0;
    std::size_t refuseFrom = std::numeric_limits<std::size_t>::max();  // total bytes
};

bool collect(void* context, std::span<const char> bytes) noexcept {
    auto* collected = static_cast<Collected*>(context);
    if (collected->bytes.size() + bytes.size() > collected->refuseFrom) return false;
    collected->bytes.append(bytes.data(), bytes.size());
    ++collected->pieces;
    return true;
}

std::string someBytes(std::size_t size) { return test::someBytes(size); }

TEST(BodyPipe, EveryByteArrivesOnceAndInOrderThroughARingSmallerThanTheBody) {
    BodyPipe pipe(1000, 100);
    const std::string body = someBytes(100 * 1000);
    bool pushed = true;
    std::thread producer([&] {
        // Pieces that do not divide the ring, so that they straddle its end.
        for (std::size_t at = 0; at < body.size(); at += 37) {
            pushed = pushed && pipe.push(std::string_view(body).substr(at, 37));
        }
        pipe.close();
    });
    Collected collected;
    bool delivered = true;
    while (delivered && !pipe.finished()) {
        delivered = pipe.deliver(Clock::now() + kFarAway, &collect, &collected);
    }
    producer.join();

    EXPECT_TRUE(delivered);
    EXPECT_TRUE(pushed);
    EXPECT_EQ(collected.bytes.size(), body.size());
    EXPECT_TRUE(collected.bytes == body) << "the delivered bytes differ";
}

TEST(BodyPipe, ABatchWakesTheConsumer) {
    BodyPipe pipe(1 << 20, 64 * 1024);
    const std::string batch = someBytes(64 * 1024);
    std::thread producer([&] { pipe.push(batch); });
    Collected collected;
    while (collected.bytes.size() < batch.size()) {
        ASSERT_TRUE(pipe.deliver(Clock::now() + kFarAway, &collect, &collected));
    }
    producer.join();

    EXPECT_TRUE(collected.bytes == batch);
    EXPECT_FALSE(pipe.finished()) << "the producer has not closed it";
}

TEST(BodyPipe, AFewBytesReachTheConsumerAtItsDeadline) {
    BodyPipe pipe(1 << 20, 64 * 1024);
    ASSERT_TRUE(pipe.push(std::string_view("abc")));
    Collected collected;

    EXPECT_TRUE(pipe.deliver(Clock::now() + 10ms, &collect, &collected));
    EXPECT_EQ(collected.bytes, "abc");
    EXPECT_FALSE(pipe.finished());
}

TEST(BodyPipe, TheCloseWakesTheConsumerWithTheLastBytesAndFinishesThePipe) {
    BodyPipe pipe(1 << 20, 64 * 1024);
    ASSERT_TRUE(pipe.push(std::string_view("the end")));
    std::thread producer([&] { pipe.close(); });
    Collected collected;
    while (!pipe.finished()) {
        ASSERT_TRUE(pipe.deliver(Clock::now() + kFarAway, &collect, &collected));
    }
    producer.join();

    EXPECT_EQ(collected.bytes, "the end");
    EXPECT_TRUE(pipe.deliver(Clock::now() + kFarAway, &collect, &collected))
        << "a finished pipe has nothing more to deliver, and says so at once";
    EXPECT_EQ(collected.bytes, "the end");
}

TEST(BodyPipe, ARefusalCancelsThePipeForTheProducer) {
    BodyPipe pipe(1 << 20, 16);
    const std::string body = someBytes(100);
    ASSERT_TRUE(pipe.push(body));
    Collected collected;
    collected.refuseFrom = 0;

    EXPECT_FALSE(pipe.deliver(Clock::now() + kFarAway, &collect, &collected));
    EXPECT_TRUE(collected.bytes.empty());
    EXPECT_FALSE(pipe.push(body));
    EXPECT_FALSE(pipe.deliver(Clock::now() + kFarAway, &collect, &collected));
}

TEST(BodyPipe, ACancelEndsAProducerThatWaitsForRoom) {
    BodyPipe pipe(10, 5);
    const std::string body = someBytes(100);
    // More than the ring holds and nobody takes it: the push waits for room
    // until the cancel, whether that comes before or during the wait.
    bool pushed = true;
    std::thread producer([&] { pushed = pipe.push(body); });
    pipe.cancel();
    producer.join();

    EXPECT_FALSE(pushed);
    Collected collected;
    EXPECT_FALSE(pipe.deliver(Clock::now() + kFarAway, &collect, &collected));
}

}  // namespace
}  // namespace kelvo
