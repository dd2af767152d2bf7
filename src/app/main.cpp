/*
 * Builds the main window from the stored layout and settings; each Button1 click sends the probe
 * text to the configured server and adds the received string to the memo.
 */
#include "app/main.h"

#include <string>

#include "app/layout.h"
#include "probe/probe_format.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kReplyWaitMs = 1000;

}  // namespace

TForm1::TForm1(rtl::TComponent* owner)
    : ui::TForm(owner, layout::kForm1),
      Button1(new ui::TButton(this, layout::kButton1)),
      memo1(new ui::TMemo(this, layout::kMemo1)),
      IdUDPClient1(new net::TIdUDPClient(this)) {
  IdUDPClient1->Host = std::string(layout::kIdUDPClient1.Host);
  IdUDPClient1->Port = layout::kIdUDPClient1.Port;
  IdUDPClient1->ReceiveTimeout = layout::kIdUDPClient1.ReceiveTimeout;
  // The handler captures this and forwards the sender, which Button1Click ignores.
  Button1->OnClick = [this](rtl::TObject* sender) { Button1Click(sender); };
}

// The client opens its socket on the send (setActive(true) within).
void TForm1::Button1Click(rtl::TObject* /*Sender*/) {
  IdUDPClient1->send(std::string(probe::kProbe));
  memo1->Lines.Add(IdUDPClient1->receiveString(kReplyWaitMs));
}
