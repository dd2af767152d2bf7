/*
 * Declares the main window with its button, memo and UDP client, and the global Form1 pointer.
 */
#pragma once
// The main window.

#include "net/udp_client.h"
#include "ui/forms.h"

class TForm1 : public ui::TForm {
 public:
  explicit TForm1(rtl::TComponent* owner);

  ui::TButton* Button1;
  ui::TMemo* memo1;
  net::TIdUDPClient* IdUDPClient1;

  void Button1Click(rtl::TObject* Sender);
};

extern TForm1* Form1;
