#pragma once
// The main window's stored layout and the UDP client's stored settings.

#include <string_view>

#include "ui/forms.h"

namespace layout {

struct UdpClientSpec {
  std::string_view Host;
  int Port;
  int ReceiveTimeout;
};

extern const ui::FormSpec kForm1;
extern const ui::ButtonSpec kButton1;
extern const ui::MemoSpec kMemo1;
extern const UdpClientSpec kIdUDPClient1;

}  // namespace layout
