// Virtual boards coming and going: inotify on the board directory. Entries
// ("<serial>.sock", or "<serial>.tcp" renamed into place) that appear or go
// are reported by the shared steps of platform/link/directory_watch_steps.h.
// When the directory does not exist yet, its parent is watched until it
// appears.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/link/directory_watch_steps.h"
#include "platform/link/virtual_board_backend.h"
#include "platform/locations.h"
#include "platform/usb/hotplug_source.h"

namespace varlo::platform {
namespace {

class BoardDirectoryWatch final : public HotplugSource {
 public:
  ~BoardDirectoryWatch() override { stop(); }

  bool start(HotplugSink sink) override {
    dir_ = boardDirectory();
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || wake_ < 0) {
      closeFds();
      return false;
    }
    // The parent tells when the directory is made (or made again).
    parentWatch_ = ::inotify_add_watch(inotify_, dir_.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    watchDirectory(false);
    sink_ = std::move(sink);
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() override {
    if (!thread_.joinable()) return;
    stopping_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
    closeFds();
    sink_ = nullptr;
  }

 private:
  void closeFds() {
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
    inotify_ = wake_ = -1;
    dirWatch_ = parentWatch_ = -1;
  }

  // Watches the directory when it exists and is trusted; with announce, the
  // sockets already in it are reported as arrivals.
  void watchDirectory(bool announce) {
    if (!boardDirectoryTrusted(dir_)) return;
    dirWatch_ = ::inotify_add_watch(inotify_, dir_.c_str(),
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR);
    if (dirWatch_ < 0 || !announce) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
      socketAppeared(entry.path().filename().string());
  }

  void run() {
    alignas(inotify_event) char buffer[4096];
    while (!stopping_) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n && !stopping_;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        handle(*ev);
      }
    }
  }

  void handle(const inotify_event& ev) {
    const std::string name = ev.len ? std::string(ev.name) : std::string{};
    if (ev.wd == parentWatch_ && dirWatch_ < 0) {
      if (name == dir_.filename().string()) watchDirectory(true);
      return;
    }
    if (ev.wd != dirWatch_) return;
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      if (!(ev.mask & IN_IGNORED)) ::inotify_rm_watch(inotify_, dirWatch_);
      dirWatch_ = -1;
      return;
    }
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) socketAppeared(name);
    if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) socketGone(name);
  }

  void socketAppeared(const std::string& name) {
    reportEntryAppeared(dir_, name, sink_, [this](std::chrono::milliseconds pause) {
      if (stopping_) return true;
      std::this_thread::sleep_for(pause);
      return false;
    });
  }

  void socketGone(const std::string& name) { reportEntryGone(name, sink_); }

  std::filesystem::path dir_;
  int inotify_ = -1;
  int wake_ = -1;
  int dirWatch_ = -1;
  int parentWatch_ = -1;
  HotplugSink sink_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<HotplugSource> VirtualBoardBackend::makeHotplugSource() {
  return std::make_unique<BoardDirectoryWatch>();
}

}  // namespace varlo::platform
