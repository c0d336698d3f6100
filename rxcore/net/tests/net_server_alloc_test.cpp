// A client the server cannot make, memory having run out while it was
// built: the connection is refused and nothing is left counted for Close to
// wait on. The program's allocation functions fail on request for that.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>

#include "net/net_client.h"
#include "server_fixture.h"

namespace {

// The next allocation of exactly this many bytes throws (0: none).
std::atomic<size_t> failingSize{0};

void* Allocate(size_t size) {
    size_t armed = size;
    if (size != 0 && failingSize.compare_exchange_strong(armed, 0)) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(size_t size) {
    if (void* memory = Allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using namespace std::chrono_literals;
using server_test::ServerOnLo;

TEST(ClientOutOfMemory, TheConnectionIsRefusedAndCloseStillReturns) {
    server_test::LogFile log;
    ServerOnLo caster(CONNID_NTRIP_CAST);
    ASSERT_EQ(0, caster.server.Open());
    failingSize = sizeof(CNetClient);
    const aht::UniqueFd refused = server_test::Connect(caster.port);
    EXPECT_TRUE(server_test::PeerClosed(refused));
    EXPECT_EQ(0u, failingSize.load()) << "the client was never made";
    // The socket closes as the failed client is unwound, before the server logs why.
    EXPECT_TRUE(server_test::WaitUntil(
        [&] { return log.Text().find("out of memory, connection refused") != std::string::npos; }))
        << log.Text();

    const aht::UniqueFd later = caster.Join();
    EXPECT_EQ(1, caster.server.NumClients());
    std::future<int> closed = std::async(std::launch::async, [&] { return caster.server.Close(); });
    if (closed.wait_for(10s) != std::future_status::ready) {
        // The future would wait for ever too: stop here, failed.
        std::fputs("Close waits for a client that was never made\n", stderr);
        std::_Exit(EXIT_FAILURE);
    }
    EXPECT_EQ(0, closed.get());
}

}  // namespace
