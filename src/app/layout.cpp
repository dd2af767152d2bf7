#include "app/layout.h"

#ifndef DORODURUR_PROBE_HOST
#error "DORODURUR_PROBE_HOST must name the probe server"
#endif
#ifndef DORODURUR_PROBE_PORT
#error "DORODURUR_PROBE_PORT must give the probe server's port"
#endif

namespace layout {

// clang-format off
const ui::FormSpec kForm1{
    .Bounds = {.Left = 2228, .Top = 272, .Width = 1305, .Height = 559},
    .Caption = "Form1",
    // Stored as clBtnFace, its font clWindowText: the system's own colours,
    // which both backends keep.
    .Font = {.Name = "MS Sans Serif", .Height = -11},
    .PixelsPerInch = 96,
    .TextHeight = 13,
};

const ui::ButtonSpec kButton1{
    .Bounds = {.Left = 296, .Top = 16, .Width = 75, .Height = 25},
    .Caption = "Button1",
    .TabOrder = 0,
};

const ui::MemoSpec kMemo1{
    .Bounds = {.Left = 88, .Top = 8, .Width = 185, .Height = 89},
    .TabOrder = 1,
};

const UdpClientSpec kIdUDPClient1{
    .Host = DORODURUR_PROBE_HOST,
    .Port = DORODURUR_PROBE_PORT,
    .ReceiveTimeout = 1000,
};
// clang-format on

}  // namespace layout
