// Creating and showing the main window against creating and showing an empty
// toolkit window of the same size, and against the same controls made
// directly with the toolkit, on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include "app/main.h"
#include "plain_qt_window.h"
#include "ui/forms.h"

namespace {

void BM_Form1Startup(benchmark::State& state) {
  for (auto _ : state) {
    auto* form = new TForm1(ui::Application);
    form->Show();
    QApplication::processEvents();
    delete form;
  }
}

void BM_EmptyWindowStartup(benchmark::State& state) {
  for (auto _ : state) {
    auto* window = new QWidget;
    window->setWindowTitle("Form1");
    window->setGeometry(2228, 272, 1305, 559);
    window->show();
    QApplication::processEvents();
    delete window;
  }
}

void BM_PlainQtWindowStartup(benchmark::State& state) {
  for (auto _ : state) {
    auto window = bench::makePlainQtWindow();
    QApplication::processEvents();
  }
}

}  // namespace

BENCHMARK(BM_Form1Startup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyWindowStartup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainQtWindowStartup)->Unit(benchmark::kMicrosecond);
