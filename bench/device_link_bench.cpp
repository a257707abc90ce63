// What one device command costs (registry lookup, open, exchange, close) beside the bare system
// calls it is made of, so the overhead of our own code shows as a ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "device_link/device_commands.h"
#include "device_link/device_module.h"
#include "command_harness.h"
#include "simulated_driver.h"

namespace {

// Benchmark functions receive only the State, so main hands them the driver through this pointer.
// It points to a local of main and must be set before the benchmarks run.
test_support::SimulatedDriver* driver = nullptr;

void FullReadUSB(benchmark::State& state) {
  CommandHarness window;
  window.keepHistory = false;
  for (auto _ : state) {
    window.commands.ReadUSB();
    benchmark::DoNotOptimize(window.commands.Reply);
  }
  // Checked after the loop, so the test adds nothing to the measured time. 0x7B is the status1
  // value main gives the driver.
  if (window.commands.Reply.Bytes[1] != 0x7B) state.SkipWithError("no reply from the driver");
}

void BareRegistryFileRead(benchmark::State& state) {
  std::array<char, 4096> buffer{};
  const std::string path = driver->registryPath().string();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Not const: the const overload of DoNotOptimize is deprecated, and -Werror makes that fatal.
    ssize_t n = read(fd, buffer.data(), buffer.size());
    close(fd);
    benchmark::DoNotOptimize(n);
  }
}

void BareSocketExchange(benchmark::State& state) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed address supplies the terminator.
  std::strncpy(address.sun_path, driver->socketPath().c_str(), sizeof address.sun_path - 1);
  // "UIOC", control code 0x222028, 8 in, 8 out, then the read-ports record.
  const std::array<std::uint8_t, 24> request = {0x55, 0x49, 0x4F, 0x43, 0x28, 0x20, 0x22, 0x00,
                                                8, 0, 0, 0, 8, 0, 0, 0,
                                                8, 18, 11, 0, 0, 0, 0, 0};
  std::array<std::uint8_t, 20> reply{};
  for (auto _ : state) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    // A stream socket may deliver the 20 bytes in pieces, so each recv asks only for what is still
    // lacking.
    while (got < reply.size()) {
      const ssize_t n = recv(fd, reply.data() + got, reply.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
  }
  // The 8-byte record follows a 12-byte header, so index 13 is record byte 1, the byte FullReadUSB
  // checks too.
  if (reply[13] != 0x7B) state.SkipWithError("no reply from the driver");
}

BENCHMARK(FullReadUSB);
BENCHMARK(BareRegistryFileRead);
BENCHMARK(BareSocketExchange);

// Prints the usual table, then the full command against the sum of its bare parts.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.iterations > 0) {
        // The accumulated time is in seconds over the whole run: 0.5 s over 10000 iterations gives
        // 50000 ns. A later run of the same function replaces the earlier figure.
        nanoseconds_[run.run_name.function_name] =
            run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Looking up a name that never ran, for instance one filtered out, yields 0, hence the test
    // before dividing. With 60000 ns full and 40000 ns bare the ratio prints as 1.50.
    const double full = nanoseconds_["FullReadUSB"];
    const double bare = nanoseconds_["BareRegistryFileRead"] + nanoseconds_["BareSocketExchange"];
    if (full > 0 && bare > 0) {
      std::printf("\nfull command %.1f us; bare system calls %.1f us; ratio %.2f\n", full / 1000,
                  bare / 1000, full / bare);
    }
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  test_support::SimulatedDriver::Options options;
  options.status0 = 0x80;
  options.status1 = 0x7B;
  test_support::SimulatedDriver simulated(options);
  driver = &simulated;
  // The final 1 replaces any value inherited from the environment.
  setenv("QUORVANE_REGISTRY", simulated.registryPath().c_str(), 1);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
