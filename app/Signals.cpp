#include "app/Signals.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/StopRequest.h"

namespace {
constexpr uint32_t WM_SIGNAL = WM_USER + 300;

// The signals that end a run.
constexpr int kWatched[] = {SIGTERM, SIGINT, SIGHUP};
static_assert(std::size(kWatched) == 3, "TSignalWatch keeps one previous handler per watched signal");

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kWatched) sigaddset(&set, s);
  return set;
}

// The watch's post while one exists; read by the handler.
std::atomic<TMessagePump::TSignalPost*> watchPost{nullptr};

// Runs on whichever thread the signal interrupts: it only marks the signal for the
// pump and sets the stop request (async-signal-safe: atomics and writes to event
// descriptors made before the handler was installed).
void OnSignal(int signal) {
  const int savedErrno = errno;
  // The message first: a wait that ends on the stop request finds it queued.
  if (TMessagePump::TSignalPost* post = watchPost.load()) TMessagePump::Instance().PostFromSignalHandler(*post, signal);
  SignalStop();
  errno = savedErrno;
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
  TMessagePump& pump = TMessagePump::Instance();
  window_ = pump.CreateWindow(this);
  post_.window = window_;
  post_.msg = WM_SIGNAL;
  pump.AddSignalPost(&post_);
  (void)StopSignalFd();  // made now: the handler must not be the first to ask
  watchPost = &post_;
  // A handler, not a thread that waits for the signals: a run starts no thread for
  // them. SA_RESTART: a call that was interrupted goes on; the waits that poll end on
  // the wake-up the handler writes. The signals stay blocked while a handler runs.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_mask = WatchedSignals();
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kWatched); ++i) ::sigaction(kWatched[i], &action, &previous_[i]);
  // A signal that came before (held since BlockSignals) is taken now.
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TSignalWatch::~TSignalWatch() {
  // Held again from now on, as before the watch; the run is ending.
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (size_t i = 0; i < std::size(kWatched); ++i) ::sigaction(kWatched[i], &previous_[i], nullptr);
  watchPost = nullptr;
  TMessagePump::Instance().RemoveSignalPost(&post_);
  TMessagePump::Instance().DestroyWindow(window_);
}

void TSignalWatch::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
  if (msg == WM_SIGNAL && onSignal_) onSignal_(static_cast<int>(wParam));
}
