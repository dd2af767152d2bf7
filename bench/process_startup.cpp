#include "process_startup.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "x_session.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a MapNotify of a top-level window; false after the deadline.
bool waitForMap(xcb_connection_t* connection, Clock::time_point deadline) {
  const int fd = xcb_get_file_descriptor(connection);
  while (Clock::now() < deadline) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                          reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect == 0;
      std::free(event);
      if (mapped) return true;
    }
    if (xcb_connection_has_error(connection) != 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0)));
  }
  return false;
}

}  // namespace

std::vector<double> startupTimesMs(const std::string& display, const std::string& program,
                                   const std::vector<std::string>& args, int runs) {
  // An empty name would reach for the display of our own environment.
  if (display.empty()) return {};
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get()) != 0) return {};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection.get());

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    // What the last run's windows left is no sign of this one.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) std::free(event);
    const auto start = Clock::now();
    const e2e::Process process(program, args, display);  // killed when the run ends
    if (!process.started()) return {};
    if (!waitForMap(connection.get(), start + e2e::kPatience)) return {};
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

}  // namespace bench
