// The signal watch in a process of its own (a death test): a termination signal is
// taken by the watch's handler, sets the stop request at once and reaches the
// callback only inside message processing; the watch's end restores what was there.
#include "app/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "platform/MessagePump.h"
#include "platform/StopRequest.h"

namespace {

// Runs body in a forked child and expects it to exit 0: the signals and the stop
// request it sets are the child's alone.
void InChild(bool (*body)()) {
  EXPECT_EXIT(::_exit(body() ? 0 : 1), testing::ExitedWithCode(0), "");
}

bool Blocked(int signal) {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, signal) == 1;
}

}  // namespace

TEST(SignalWatchDeathTest, ASignalStopsAtOnceAndIsDispatchedInsideMessageProcessing) {
  InChild([] {
    TSignalWatch::BlockSignals();
    // Held while no watch exists, taken when one starts.
    ::raise(SIGHUP);
    std::vector<int> seen;
    bool ok = true;
    {
      TSignalWatch watch([&seen](int signal) { seen.push_back(signal); });
      ok &= !Blocked(SIGTERM) && StopSignalled();
      ::raise(SIGTERM);
      ::raise(SIGINT);
      ok &= seen.empty();  // nothing runs outside message processing
      TMessagePump::Instance().ProcessMessages();
      // The first that came first (it names the interruption), the others by number.
      ok &= seen == std::vector<int>{SIGHUP, SIGINT, SIGTERM};
    }
    // Blocked again, with the handler there was before the watch.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    ok &= Blocked(SIGTERM) && now.sa_handler == SIG_DFL;
    return ok;
  });
}
