// The program's entry point and start-up sequence.
#include "app/main.h"
#include "ui/forms.h"

namespace {

void startUp() {
  ui::Application->CreateForm(Form1);
  ui::Application->Run();
}

}  // namespace

int main(int argc, char** argv) { return ui::runProgram(argc, argv, startUp); }
