// Pairwise timing for the benchmarks: each round runs our side and the
// reference side once, in alternating order, and the median of the rounds'
// ratios (ours / reference) is reported, so drift of the machine during the
// run falls on both sides alike.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

inline double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Runs n pairs of a and b, alternating which goes first; what each side
// gave, pair by pair.
template <typename T>
std::pair<std::vector<T>, std::vector<T>> alternate_pairs(int n, const std::function<T()>& a,
                                                          const std::function<T()>& b) {
  std::pair<std::vector<T>, std::vector<T>> r;
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      r.first.push_back(a());
      r.second.push_back(b());
    } else {
      r.second.push_back(b());
      r.first.push_back(a());
    }
  }
  return r;
}

// Runs `rounds` pairs and prints one line: the medians of each side and of
// the ratio, and whether the ratio is within `limit`. Returns the median ratio.
// `prepare`, when given, runs untimed before each side (to give both the
// same rows to work on).
inline double compare(const char* what, int rounds, const std::function<void()>& prepare,
                      const std::function<void()>& ours, const std::function<void()>& reference,
                      const char* reference_name, double limit) {
  const auto timed = [&](const std::function<void()>& side) {
    return std::function<double()>([&prepare, &side] {
      if (prepare) prepare();
      return seconds_of(side);
    });
  };
  const auto [a, b] = alternate_pairs<double>(rounds, timed(ours), timed(reference));
  std::vector<double> ratio;
  for (size_t i = 0; i < a.size(); ++i) ratio.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  const double r = median(ratio);
  std::printf("%-44s ours %9.2f ms  %s %9.2f ms  ratio %.2f (limit %.1f) %s\n", what, median(a) * 1e3,
              reference_name, median(b) * 1e3, r, limit, r <= limit ? "ok" : "OVER");
  std::fflush(stdout);
  return r;
}

inline double compare(const char* what, int rounds, const std::function<void()>& ours,
                      const std::function<void()>& reference, const char* reference_name, double limit) {
  return compare(what, rounds, nullptr, ours, reference, reference_name, limit);
}

// One run of a child program: whether it ran and ended well, its wall
// time, its own peak resident memory (which counts the pages of files it
// maps), and, when sampled, the peak of its anonymous memory alone.
struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long maxrss_kb = 0;
  long anon_peak_kb = -1;  // -1: not sampled
};

// A process's anonymous resident memory now (RssAnon), -1 when unknown.
inline long anon_kb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "RssAnon: %ld", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// Runs a program with stdin from `in` and stdout to `out` ("" for
// /dev/null) and waits for it. With `sample_anon`, a thread reads its
// anonymous memory every millisecond while it runs (the kernel keeps no peak
// of it), so short peaks between two readings go unseen.
inline ChildRun run_child(const std::vector<std::string>& args, const std::string& out = "", const std::string& in = "",
                          bool sample_anon = false) {
  std::vector<char*> argv;
  for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  ChildRun r;
  pid_t pid = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  std::atomic<bool> ended{false};
  std::thread sampler;
  if (sample_anon)
    sampler = std::thread([&] {
      for (; !ended; usleep(1000)) r.anon_peak_kb = std::max(r.anon_peak_kb, anon_kb(pid));
    });
  // Waited for without reaping, so that the sampler never reads a process
  // that took over the number.
  siginfo_t info {};
  const bool exited = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) == 0;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ended = true;
  if (sampler.joinable()) sampler.join();
  int status = 0;
  struct rusage usage {};
  if (!exited || wait4(pid, &status, 0, &usage) != pid) return r;
  r.maxrss_kb = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Runs a program as run_child does; false when it cannot run or fails.
inline bool run(const std::vector<std::string>& args, const std::string& out = "", const std::string& in = "") {
  return run_child(args, out, in).ok;
}

}  // namespace bench
