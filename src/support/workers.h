#pragma once
// The threads that run checks and probe readers. A worker stays for the next
// job once it has finished one, so a report starts a thread only when every
// worker is busy, and never more than a fixed number in all, whatever the box
// or address lists hold. Threads that stay also keep the Windows build away
// from a fault seen under wine when many detached threads end while others
// start.
#include <cstddef>
#include <functional>

namespace vantor::support {

// The most workers the process starts.
inline constexpr std::size_t kMaxWorkers = 64;

// Hands `job` to an idle worker, or to a new one while there are fewer than
// kMaxWorkers. False when every worker is busy or no thread could be
// started: the job was not taken (and is gone) and the caller runs the work
// itself or gives up. A job must not let an exception out (it would end the
// process).
[[nodiscard]] bool runOnWorker(std::function<void()> job);

// As runOnWorker, for a job that cannot wait or run in its caller's place (a
// probe's reader, which reads while its probe writes): when every worker is
// busy a thread is started beyond kMaxWorkers. Such jobs are bounded by what
// they serve (a reader holds one of the limited connections). False only
// when no thread could be started.
[[nodiscard]] bool runOnWorkerBeyondCap(std::function<void()> job);

// Workers started so far, and those waiting for a job (tests).
std::size_t workersStarted();
std::size_t workersIdle();

}  // namespace vantor::support
