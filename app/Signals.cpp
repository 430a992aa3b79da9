#include "app/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <system_error>

#include "platform/StopRequest.h"

namespace {
constexpr uint32_t WM_SIGNAL = WM_USER + 300;

// The signals that end a run, and the one that ends the watch.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR2}) sigaddset(&set, s);
  return set;
}
}  // namespace

void TSignalWatch::BlockSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void DisableCoreDumps() {
  // Not dumpable: no core file and no attaching by other processes of the user,
  // whatever the core limit or the core pattern; the zero limit covers a child.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

TSignalWatch::TSignalWatch(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  window_ = TMessagePump::Instance().CreateWindow(this);
  // A thread of the system's own rather than std::thread: std::thread hands its
  // state to the new thread to free, and that first free gives the thread a heap
  // arena of its own (a 64 MB reservation) for a thread that allocates nothing.
  if (int error = pthread_create(&thread_, nullptr, &TSignalWatch::Watch, this))
    throw std::system_error(error, std::generic_category(), "signal watch");
}

void* TSignalWatch::Watch(void* self) {
  auto* watch = static_cast<TSignalWatch*>(self);
  const sigset_t set = WatchedSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (watch->stopping_) return nullptr;
    if (signal == SIGUSR2) continue;
    // The message first: a wait that ends on the stop request finds it queued.
    TMessagePump::Instance().PostMessage(watch->window_, WM_SIGNAL, static_cast<uintptr_t>(signal), 0);
    SignalStop();
  }
}

TSignalWatch::~TSignalWatch() {
  stopping_ = true;
  pthread_kill(thread_, SIGUSR2);
  pthread_join(thread_, nullptr);
  TMessagePump::Instance().DestroyWindow(window_);
}

void TSignalWatch::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
  if (msg == WM_SIGNAL && onSignal_) onSignal_(static_cast<int>(wParam));
}
