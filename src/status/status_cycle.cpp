#include "status/status_cycle.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "device_link/device_commands.h"
#include "status/status_display.h"

namespace quorvane {

namespace {

using Time = TickClock::Time;

double seconds(Time time) { return std::chrono::duration<double>(time).count(); }

// A watch that looks this long after its time was not running meanwhile: well past the delay a
// busy machine gives a thread's wake.
constexpr std::chrono::milliseconds kStoppedAfter{250};

// The one rule for every command: it answers when it ends within its bound of its start.
bool withinBound(Time started, Time ended) { return ended - started <= StatusCycle::kCommandBound; }

}  // namespace

struct StatusCycle::Engine final : private DeviceLinkObserver {
  Engine(std::shared_ptr<TickClock> tickClock, std::function<void()> wakeWindow)
      : clock(std::move(tickClock)), wake(std::move(wakeWindow)) {}
  ~Engine() { delete waiting.exchange(nullptr); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::shared_ptr<TickClock> clock;
  const std::function<void()> wake;
  Time origin{};  // beat 0; set before the threads start

  // Guards what follows, up to `waiting`.
  std::mutex mutex;
  bool started = false;
  bool stopping = false;
  long long countedBeat = 0;  // the last beat counted into TickCounter
  int TickCounter = 0;        // beats since the last serial refresh
  double WarmUpStart = 0;     // when the current warm-up was first seen, in clock seconds; 0 = none
  std::string decimalSeparator = ".";
  struct Running {
    Time started;
    bool givenUp = false;  // shown as no answer already
  };
  std::optional<Running> out;  // the command under way
  Time watchDue{};             // when the watch is to look next
  PanelSnapshot snapshot;      // what the panel shows, as worked out so far
  PanelSnapshot handedOver;    // what the window has been handed

  // Handed to the window and not taken yet; an atomic, so the window takes it without a lock.
  std::atomic<PanelSnapshot*> waiting{nullptr};

  // The command thread's own: the device commands with their Packet and Reply, persisting from
  // tick to tick.
  DeviceCommands commands{*this};

  Time beatTime(long long beat) const { return origin + beat * kTickPeriod; }
  // The last beat at or before `time`.
  long long beatAt(Time time) const { return (time - origin) / kTickPeriod; }
  // The first beat at or after `time`.
  long long beatFrom(Time time) const { return (time - origin + kTickPeriod - Time(1)) / kTickPeriod; }

  // The command thread: a tick on every beat, never two at once.
  void keepBeat() {
    long long beat = 1;
    for (;;) {
      clock->sleepUntil(beatTime(beat));
      if (!tmrUpdate_Timer(beat)) return;
      // A tick that ran long is not made up for: the next one keeps to the clock's beat.
      beat = std::max(beat + 1, beatFrom(clock->now()));
    }
  }

  // One tick of the status cycle, on the beat this thread keeps: the serial number when its
  // refresh is due, then the ports. False once the cycle stops.
  bool tmrUpdate_Timer(long long beat) {
    bool refreshSerial = false;
    {
      const std::lock_guard lock(mutex);
      if (stopping) return false;
      refreshSerial = countBeats(beat);
      if (refreshSerial) TickCounter = 0;
    }
    if (refreshSerial) {
      const bool answered = run([this] { commands.GetSerialNumber(); }).has_value();
      const std::lock_guard lock(mutex);
      if (stopping) return false;  // the window has gone: no port read for it
      if (answered) {
        showSerialNumber(snapshot, commands.Reply);
        publish();
      }
    }
    const std::optional<Time> answeredAt = run([this] { commands.ReadUSB(); });
    const std::lock_guard lock(mutex);
    if (answeredAt) {
      showStatus(snapshot, WarmUpStart, commands.Reply, seconds(*answeredAt), decimalSeparator);
      publish();
    }
    return true;
  }

  // Runs one device command; when it answered within its bound, the time it ended.
  template <typename Command>
  std::optional<Time> run(Command command) {
    {
      const std::lock_guard lock(mutex);
      out = Running{clock->now()};
    }
    command();
    const std::lock_guard lock(mutex);
    const Time ended = clock->now();
    restartBoundIfStopped(ended);
    const Running ran = *out;
    out.reset();
    if (ran.givenUp) return std::nullopt;  // the watch has shown it as no answer
    if (withinBound(ran.started, ended)) return ended;
    noAnswer(ended);
    return std::nullopt;
  }

  // The watching thread: looks at the end of the bound of the command under way, or a bound from
  // now when none is; while a command stays stuck, once a bound.
  void watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      const Time now = clock->now();
      restartBoundIfStopped(now);
      Time next = now + kCommandBound;
      if (out && !withinBound(out->started, now)) {
        noAnswer(now);
        out->givenUp = true;
      } else if (out) {
        next = out->started + kCommandBound + Time(1);
      }
      watchDue = next;
      lock.unlock();
      clock->sleepUntil(next);
      lock.lock();
    }
  }

  // Under the lock: when the watch has not looked by its time, the process was not running (it
  // was stopped, or the machine slept): that time is not the driver's, so the command under way
  // gets its bound again from now. Whichever thread runs first after the stop notices it, once.
  void restartBoundIfStopped(Time now) {
    if (now - watchDue <= kStoppedAfter) return;
    watchDue = now;
    if (out) out->started = now;
  }

  // Under the lock: a command ran past its bound, or is still stuck there. The panel shows what it
  // shows when no device answers, the serial label too: the bound spans the ten beats from the
  // command's tick, so a refresh is due and cannot have an answer. The refresh itself is left due,
  // not used up, so the next tick sends it, whatever the next command does.
  void noAnswer(Time now) {
    showStatus(snapshot, WarmUpStart, USBReply{}, seconds(now), decimalSeparator);
    showSerialNumber(snapshot, USBReply{});
    countBeats(beatAt(now));
    TickCounter = kTicksPerSerialRefresh;
    publish();
  }

  // Under the lock: counts the beats up to `beat`, up to a refresh's worth; true when the serial
  // number is due.
  bool countBeats(long long beat) {
    if (beat > countedBeat) {
      TickCounter = static_cast<int>(std::min<long long>(TickCounter + (beat - countedBeat), kTicksPerSerialRefresh));
      countedBeat = beat;
    }
    return TickCounter >= kTicksPerSerialRefresh;
  }

  // Under the lock: hands the window what changed. A snapshot the window has not taken yet is
  // replaced, and the wake already on its way brings the newer one.
  void publish() noexcept {
    if (stopping || snapshot == handedOver) return;
    try {
      auto* fresh = new PanelSnapshot(snapshot);
      handedOver = snapshot;
      if (PanelSnapshot* older = waiting.exchange(fresh)) {
        delete older;
        return;
      }
      wake();
    } catch (...) {
      // Out of memory: the next change tries again.
    }
  }

  // The open's diagnostic for the serial label's hidden tag, as it happens.
  void setSerialLabelTag(std::string_view text) override {
    const std::lock_guard lock(mutex);
    try {
      snapshot.serialLabelTag.assign(text);
    } catch (...) {
      // Out of memory for a diagnostic nobody sees: keep the old one.
    }
  }
  // The display half of GetSerialNumber sees the reply before the device closes. The tick shows it
  // from the command's Reply, and only once the command has ended within its bound.
  void DisplaySerialNumber(const USBReply& /*reply*/) override {}
};

StatusCycle::StatusCycle(std::shared_ptr<TickClock> clock, std::function<void()> wake)
    : engine_(std::make_shared<Engine>(std::move(clock), std::move(wake))) {}

StatusCycle::~StatusCycle() { stop(); }

bool StatusCycle::start() {
  {
    const std::lock_guard lock(engine_->mutex);
    if (engine_->started || engine_->stopping) return engine_->started;
    engine_->started = true;
    engine_->origin = engine_->clock->now();
    engine_->watchDue = engine_->origin;  // the watch looks first thing
  }
  // Each thread holds the engine, so a thread stuck in the kernel finds it there when it returns.
  try {
    std::thread([engine = engine_] { engine->watch(); }).detach();
    std::thread([engine = engine_] { engine->keepBeat(); }).detach();
  } catch (const std::system_error&) {
    stop();  // a watch already made ends at its next look
    return false;
  }
  return true;
}

void StatusCycle::stop() {
  const std::lock_guard lock(engine_->mutex);
  engine_->stopping = true;
}

void StatusCycle::setDecimalSeparator(const std::string& separator) {
  const std::lock_guard lock(engine_->mutex);
  engine_->decimalSeparator = separator;
}

void StatusCycle::showOn(StatusPanel& panel) {
  const std::unique_ptr<PanelSnapshot> next(engine_->waiting.exchange(nullptr));
  if (!next) return;
  showSnapshot(panel, shown_, *next);
  shown_ = *next;
}

int StatusCycle::tickCounter() const {
  const std::lock_guard lock(engine_->mutex);
  return engine_->TickCounter;
}

}  // namespace quorvane
