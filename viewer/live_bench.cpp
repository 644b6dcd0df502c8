/*
 * Measures a running live view over a time window. It snapshots LivePanel::stats after a
 * one-second settle, again after `seconds`, and reports counter differences per second.
 */
#include "viewer/live_bench.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "viewer/live_panel.h"

namespace varlo::viewer {

void runLiveBench(LivePanel& live, double seconds, std::function<void(const std::string&)> done) {
  struct Mark {
    LiveStats stats;
    QElapsedTimer clock;
  };
  // The shared Mark keeps the starting counters and clock alive for both timer lambdas after this
  // function returns.
  auto start = std::make_shared<Mark>();
  // The timers use `live` as their context object, so their lambdas are not called once the panel
  // is gone.
  QTimer::singleShot(1000, &live, [&live, seconds, done, start] {
    start->stats = live.stats();
    start->clock.start();
    QTimer::singleShot(int(seconds * 1000), &live, [&live, done, start] {
      const LiveStats end = live.stats();
      // Frames, bytes and shown frames are differences over the window. decodeMs and histogramMs
      // are means kept by the panel since its live view started.
      const double s = start->clock.nsecsElapsed() / 1e9;
      const double frames = double(end.capture.frames - start->stats.capture.frames);
      const double bytes = double(end.capture.bytes - start->stats.capture.bytes);
      const double shown = double(end.shown - start->stats.shown);
      char report[512];
      std::snprintf(report, sizeof report,
                    "seconds %.2f\ncaptured_fps %.2f\ncaptured_mbps %.1f\nshown_fps %.2f\n"
                    "dropped_for_display %llu\nfailed_grabs %llu\ndecode_ms_mean %.2f\n"
                    "histograms_per_second %.2f\nhistogram_ms_mean %.2f\n",
                    s, frames / s, bytes / s / 1e6, shown / s,
                    static_cast<unsigned long long>(end.capture.dropped - start->stats.capture.dropped),
                    static_cast<unsigned long long>(end.capture.failed - start->stats.capture.failed),
                    end.decodeMs, double(end.histograms - start->stats.histograms) / s, end.histogramMs);
      done(report);
    });
  });
}

}  // namespace varlo::viewer
