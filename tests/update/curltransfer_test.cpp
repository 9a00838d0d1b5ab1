// The transfer runs libcurl on a thread of its own, but the body reaches its
// receiver in the caller's thread, the one that writes files, so that every
// change to the disk comes from that thread; the receiver learns there the
// status and length of the response it gets, and one that refuses bytes ends
// the transfer as a write error.
#include "update/download/curltransfer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/testbytes.h"
#include "tests/support/testhttpsserver.h"

namespace kelvo {
namespace {

using test::TestHttpsServer;

const std::string kPath = "/kelvo/file.bin";

std::string someBytes(std::size_t size) { return test::someBytes(size, 777); }

// What the body receiver saw.
struct Received {
    const CurlTransfer* transfer = nullptr;
    std::thread::id caller = std::this_thread::get_id();
    std::string bytes;
    std::size_t callsElsewhere = 0;  // calls in another thread than the caller's
    long status = 0;
    std::int64_t length = 0;
    std::size_t refuseFrom = 0;  // total bytes; 0: take everything
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto* received = static_cast<Received*>(context);
    const std::size_t length = size * count;
    if (std::this_thread::get_id() != received->caller) ++received->callsElsewhere;
    received->status = received->transfer->responseCode();
    received->length = received->transfer->contentLength();
    if (received->refuseFrom > 0 && received->bytes.size() + length > received->refuseFrom) {
        return 0;
    }
    received->bytes.append(data, length);
    return length;
}

std::size_t ignoreHeader(char*, std::size_t size, std::size_t count, void*) { return size * count; }

class CurlTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        curl = CurlTransfer::library();
        ASSERT_NE(curl, nullptr) << CurlApi::loadError();
        multi.reset(curl->multiInit());
        ASSERT_TRUE(multi);
        options.caFile = server.caFile();
        options.connectTimeoutSeconds = 5;
    }

    struct MultiCleanup {
        void operator()(CURLM* handle) const noexcept { CurlApi::get()->multiCleanup(handle); }
    };

    TestHttpsServer server;
    const CurlApi* curl = nullptr;
    std::unique_ptr<CURLM, MultiCleanup> multi;
    CurlTransfer::Options options;
};

TEST_F(CurlTransferTest, TheBodyReachesItsReceiverInTheCallersThreadWithItsResponse) {
    const std::string body = someBytes(3 * 1024 * 1024 + 17);
    server.serve(kPath, body);
    CurlTransfer transfer(*curl, multi.get());
    ASSERT_TRUE(transfer);
    Received received;
    received.transfer = &transfer;

    const auto end = transfer.run(server.url(kPath), options, {&receive, &received},
                                  {&ignoreHeader, nullptr}, [] { return true; });

    EXPECT_EQ(end, CurlTransfer::End::Finished);
    EXPECT_EQ(transfer.result(), CURLE_OK);
    EXPECT_EQ(received.callsElsewhere, 0u);
    EXPECT_TRUE(received.bytes == body) << "the received bytes differ";
    EXPECT_EQ(received.status, 200);
    EXPECT_EQ(received.length, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(transfer.responseCode(), 200);
}

TEST_F(CurlTransferTest, AReceiverThatRefusesBytesEndsTheTransferAsAWriteError) {
    const std::string body = someBytes(8 * 1024 * 1024);
    server.serve(kPath, body);
    CurlTransfer transfer(*curl, multi.get());
    ASSERT_TRUE(transfer);
    Received received;
    received.transfer = &transfer;
    received.refuseFrom = 100 * 1000;

    const auto end = transfer.run(server.url(kPath), options, {&receive, &received},
                                  {&ignoreHeader, nullptr}, [] { return true; });

    EXPECT_EQ(end, CurlTransfer::End::Finished);
    EXPECT_EQ(transfer.result(), CURLE_WRITE_ERROR);
    EXPECT_LE(received.bytes.size(), received.refuseFrom);
    EXPECT_TRUE(received.bytes == body.substr(0, received.bytes.size()));
}

TEST_F(CurlTransferTest, AnIdleCallThatSaysStopEndsTheTransferInTheCallersThread) {
    server.stall(kPath, someBytes(500 * 1000), 1000);
    CurlTransfer transfer(*curl, multi.get());
    ASSERT_TRUE(transfer);
    Received received;
    received.transfer = &transfer;
    const auto caller = std::this_thread::get_id();
    int calls = 0;
    std::size_t callsElsewhere = 0;

    const auto end = transfer.run(server.url(kPath), options, {&receive, &received},
                                  {&ignoreHeader, nullptr}, [&] {
                                      callsElsewhere += std::this_thread::get_id() != caller;
                                      // Stops once the first bytes came through.
                                      return ++calls < 2 || received.bytes.empty();
                                  });

    EXPECT_EQ(end, CurlTransfer::End::Aborted);
    EXPECT_EQ(callsElsewhere, 0u);
    EXPECT_EQ(received.callsElsewhere, 0u);
    EXPECT_EQ(received.bytes.size(), 1000u);
}

}  // namespace
}  // namespace kelvo
