/*
 * Binds a loopback UDP socket to a port the system picks, records that port, and starts a thread
 * that answers one datagram with reply_. received() joins that thread before it returns received_,
 * so serve has finished writing the string by then. The destructor also joins the thread if it is
 * still joinable.
 */
#include "answering_peer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace gui_test {

namespace {
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr auto kPatience = std::chrono::seconds(10);
}  // namespace

AnsweringPeer::AnsweringPeer(std::string reply) : reply_(std::move(reply)) {
  EXPECT_TRUE(socket_.open());
  EXPECT_EQ(socket_.bind({kLoopback, 0}), 0);
  net::Ipv4Endpoint local;
  EXPECT_EQ(socket_.localEndpoint(local), 0);
  port_ = local.port;
  thread_ = std::thread([this] { serve(); });
}

AnsweringPeer::~AnsweringPeer() {
  if (thread_.joinable()) thread_.join();
}

std::string AnsweringPeer::received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

void AnsweringPeer::serve() {
  bool readable = false;
  // After ten seconds with nothing to read, the thread ends and leaves received_ empty.
  if (socket_.waitReadable(std::chrono::steady_clock::now() + kPatience, readable) != 0 ||
      !readable) {
    return;
  }
  std::string buffer(65536, '\0');
  std::size_t size = 0;
  net::Ipv4Endpoint from;
  if (socket_.receiveFrom(buffer.data(), buffer.size(), size, from) != 0) return;
  received_.assign(buffer.data(), size);
  std::size_t sent = 0;
  socket_.sendTo(from, reply_.data(), reply_.size(), sent);
}

}  // namespace gui_test
