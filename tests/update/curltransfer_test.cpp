// The transfer runs libcurl on a thread of its own, but the body reaches its
// receiver in the caller's thread, the one that writes files, so that every
// change to the disk comes from that thread; the receiver learns there the
// status and length of the response once, before its body, and one that
// refuses the response or bytes ends the transfer as a write error.
#include "update/download/curltransfer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testbytes.h"
#include "tests/support/testhttpsserver.h"

namespace kelvo {
namespace {

using test::TestHttpsServer;

const std::string kPath = "/kelvo/file.bin";

std::string someBytes(std::size_t size) { return test::someBytes(size, 777); }

// What the body receiver saw.
struct Received final : CurlTransfer::BodyReceiver {
    struct Response {
        long status = 0;
        std::int64_t length = 0;
        bool operator==(const Response&) const = default;
    };

    std::thread::id caller = std::this_thread::get_id();
    std::string bytes;
    std::vector<Response> responses;
    std::size_t callsElsewhere = 0;  // calls in another thread than the caller's
    std::size_t refuseFrom = 0;      // total bytes; 0: take everything
    bool refuseResponse = false;

    bool respond(long status, std::int64_t length) noexcept override {
        if (std::this_thread::get_id() != caller) ++callsElsewhere;
        responses.push_back({status, length});
        return !refuseResponse;
    }
    bool receive(std::span<const char> data) noexcept override {
        if (std::this_thread::get_id() != caller) ++callsElsewhere;
        if (refuseFrom > 0 && bytes.size() + data.size() > refuseFrom) return false;
        bytes.append(data.data(), data.size());
        return true;
    }
};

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

TEST_F(CurlTransferTest, TheBodyReachesItsReceiverInTheCallersThreadAfterItsResponse) {
    const std::string body = someBytes(3 * 1024 * 1024 + 17);
    server.serve(kPath, body);
    // The page of the redirect is not the body of the file.
    server.redirect("/kelvo/moved.bin", kPath);
    for (const std::string& path : {kPath, std::string("/kelvo/moved.bin")}) {
        SCOPED_TRACE(path);
        CurlTransfer transfer(*curl, multi.get());
        ASSERT_TRUE(transfer);
        Received received;

        const auto end = transfer.run(server.url(path), options, received, {&ignoreHeader, nullptr},
                                      [] { return true; });

        EXPECT_EQ(end, CurlTransfer::End::Finished);
        EXPECT_EQ(transfer.result(), CURLE_OK);
        EXPECT_EQ(received.callsElsewhere, 0u);
        EXPECT_TRUE(received.bytes == body) << "the received bytes differ";
        const std::vector<Received::Response> once{{200, static_cast<std::int64_t>(body.size())}};
        EXPECT_EQ(received.responses, once);
        EXPECT_EQ(transfer.responseCode(), 200);
    }
}

TEST_F(CurlTransferTest, AReceiverThatRefusesTheResponseGetsNoneOfItsBody) {
    server.serve(kPath, someBytes(1000));
    CurlTransfer transfer(*curl, multi.get());
    ASSERT_TRUE(transfer);
    Received received;
    received.refuseResponse = true;

    const auto end = transfer.run(server.url(kPath), options, received, {&ignoreHeader, nullptr},
                                  [] { return true; });

    EXPECT_EQ(end, CurlTransfer::End::Finished);
    EXPECT_EQ(transfer.result(), CURLE_WRITE_ERROR);
    EXPECT_EQ(received.responses.size(), 1u);
    EXPECT_TRUE(received.bytes.empty());
}

TEST_F(CurlTransferTest, AReceiverThatRefusesBytesEndsTheTransferAsAWriteError) {
    const std::string body = someBytes(8 * 1024 * 1024);
    server.serve(kPath, body);
    CurlTransfer transfer(*curl, multi.get());
    ASSERT_TRUE(transfer);
    Received received;
    received.refuseFrom = 100 * 1000;

    const auto end = transfer.run(server.url(kPath), options, received, {&ignoreHeader, nullptr},
                                  [] { return true; });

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
    const auto caller = std::this_thread::get_id();
    int calls = 0;
    std::size_t callsElsewhere = 0;

    const auto end =
        transfer.run(server.url(kPath), options, received, {&ignoreHeader, nullptr}, [&] {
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
