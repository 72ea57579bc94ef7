// Starts one program under the current X display and measures its start-up from outside:
// milliseconds from fork to the first map of a top-level window, the shared libraries the
// launched process has mapped at that moment, milliseconds from fork to the bootstrap page's
// blue mark showing in the middle of that window (polled screenshots), and, a while after
// paint, the PSS and the CPU time (user + system, since fork) of the whole process tree (UI,
// web, network and sandbox helper processes). Prints one JSON line; ends the program and
// everything it started.
// With --loading, what the launch screen costs once it shows: SETTLE seconds after the first map,
// the CPU time (user + system) each process of the tree uses over the next SECONDS, per second of
// wall time, and that of the whole tree. Nothing is polled meanwhile: polling screenshots of the
// window until the mark showed put a composited page into a mode in which its animations cost
// about a third of what they cost otherwise.
// Usage: startup_probe SETTLE_SECONDS PROGRAM [ARGS...]
//        startup_probe --loading SECONDS SETTLE_SECONDS PROGRAM [ARGS...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::seconds(30);
// The mark's blue, #3b82f6, and how far a rendered pixel may stray from it.
constexpr int kMarkRed = 0x3b;
constexpr int kMarkGreen = 0x82;
constexpr int kMarkBlue = 0xf6;
constexpr int kTolerance = 24;
// Screened: the window's central square; painted: this many mark pixels in it.
constexpr int kSquare = 400;
constexpr int kPaintedPixels = 400;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int ignore_x_errors(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

bool alive(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Waits for the first MapNotify of a window that is no override-redirect popup.
std::optional<Window> first_map(Display* display, pid_t pid, Clock::time_point start) {
  const int fd = ConnectionNumber(display);
  while (Clock::now() - start < kTimeout && alive(pid)) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.override_redirect == False) {
        return event.xmap.window;
      }
    }
    pollfd wait{fd, POLLIN, 0};
    (void)poll(&wait, 1, 5);
  }
  return std::nullopt;
}

int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) {
    return 0;
  }
  int shift = 0;
  while (((mask >> shift) & 1U) == 0) {
    ++shift;
  }
  return static_cast<int>((pixel & mask) >> shift);
}

int mark_pixels(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return 0;
  }
  const int width = std::min(kSquare, attributes.width);
  const int height = std::min(kSquare, attributes.height);
  XImage* image =
      XGetImage(display, window, (attributes.width - width) / 2, (attributes.height - height) / 2,
                static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    return 0;
  }
  int count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      if (std::abs(channel(pixel, image->red_mask) - kMarkRed) <= kTolerance &&
          std::abs(channel(pixel, image->green_mask) - kMarkGreen) <= kTolerance &&
          std::abs(channel(pixel, image->blue_mask) - kMarkBlue) <= kTolerance) {
        ++count;
      }
    }
  }
  XDestroyImage(image);
  return count;
}

std::optional<double> painted(Display* display, Window window, pid_t pid, Clock::time_point start) {
  while (Clock::now() - start < kTimeout && alive(pid)) {
    if (mark_pixels(display, window) >= kPaintedPixels) {
      return ms_since(start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// The fields of /proc/<pid>/stat after the command name: field 3 (state) first.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) {
    return fields;
  }
  std::istringstream rest(line.substr(close + 2));
  for (std::string field; rest >> field;) {
    fields.push_back(field);
  }
  return fields;
}

// `root` and every process descending from it, from the parent links in /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const auto pid = static_cast<pid_t>(std::stoi(name));
    const auto fields = stat_fields(pid);
    if (fields.size() > 1) {
      children.emplace(static_cast<pid_t>(std::stoi(fields[1])), pid);
    }
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) {
      tree.push_back(it->second);
    }
  }
  return tree;
}

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(4096, '\n');
  }
  return 0;
}

// User and system time of `pid` and of its children it has waited for (fields 14 to 17).
double cpu_ms(pid_t pid) {
  const auto fields = stat_fields(pid);
  if (fields.size() < 15) {
    return 0;
  }
  double ticks = 0;
  for (std::size_t i = 11; i <= 14; ++i) {
    ticks += std::stod(fields[i]);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The command name of `pid` (at most 15 characters, as the kernel keeps it).
std::string command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  // Written into JSON as a key: only characters that need no escaping.
  std::erase_if(name, [](char c) { return c == '"' || c == '\\' || c < ' '; });
  return name.empty() ? "?" : name;
}

// Distinct shared objects in the address space of `pid`.
std::size_t mapped_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
      libraries.insert(line.substr(slash));
    }
  }
  return libraries.size();
}

// Every process below the probe: the launched one, its descendants and the orphans among them.
std::vector<pid_t> descendants() {
  auto tree = process_tree(getpid());
  tree.erase(tree.begin());
  return tree;
}

// CPU milliseconds used so far by each process of the tree, with the name it is reported under:
// "program" for the launched process, the command name for the others, with "#2", "#3"... for
// later processes of the same name (in the order of their process ids).
std::map<pid_t, std::pair<std::string, double>> cpu_snapshot(pid_t launched) {
  auto tree = descendants();
  std::sort(tree.begin(), tree.end());
  std::map<std::string, int> seen;
  std::map<pid_t, std::pair<std::string, double>> snapshot;
  for (const pid_t member : tree) {
    std::string name = member == launched ? "program" : command_name(member);
    if (const int count = ++seen[name]; count > 1) {
      name += "#" + std::to_string(count);
    }
    snapshot[member] = {name, cpu_ms(member)};
  }
  return snapshot;
}

// A number as JSON text, with `digits` decimals.
std::string fixed(double value, int digits) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(digits);
  out << value;
  return out.str();
}

// The loading mode's JSON line: the monotonic clock at fork (seconds; steady_clock is
// CLOCK_MONOTONIC here), and CPU per wall second between two snapshots, per process (one that
// started in between counts from zero; one that ended in between is left out) and in all.
std::string loading_figures(const std::map<pid_t, std::pair<std::string, double>>& before,
                            const std::map<pid_t, std::pair<std::string, double>>& after,
                            double seconds, Clock::time_point forked) {
  std::string by_name;
  double total = 0;
  for (const auto& [member, named] : after) {
    const auto earlier = before.find(member);
    const double used = named.second - (earlier == before.end() ? 0 : earlier->second.second);
    total += used;
    by_name +=
        (by_name.empty() ? "\"" : ",\"") + named.first + "\":" + fixed(used / 1000.0 / seconds, 4);
  }
  return "{\"fork_s\":" +
         fixed(std::chrono::duration<double>(forked.time_since_epoch()).count(), 3) +
         ",\"loading_s\":" + fixed(seconds, 1) +
         ",\"cpu_per_s\":" + fixed(total / 1000.0 / seconds, 4) + ",\"cpu_per_s_by_process\":{" +
         by_name + "},\"processes\":" + std::to_string(after.size()) + "}";
}

void end_all(pid_t pid, const std::vector<pid_t>& tree) {
  (void)kill(-pid, SIGTERM);
  for (const pid_t member : tree) {
    (void)kill(member, SIGTERM);
  }
  for (int i = 0; i < 300 && alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)kill(-pid, SIGKILL);
  for (const pid_t member : descendants()) {
    (void)kill(member, SIGKILL);
  }
  int status = 0;
  (void)waitpid(pid, &status, 0);
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

struct Options {
  std::optional<double> loading_seconds;  // the loading mode
  double settle = 0;
  char** command = nullptr;  // the program and its arguments, null-terminated
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  int next = 1;
  if (argc > 2 && std::string(argv[1]) == "--loading") {
    options.loading_seconds = std::strtod(argv[2], nullptr);
    next = 3;
  }
  if (argc < next + 2) {
    return std::nullopt;
  }
  options.settle = std::strtod(argv[next], nullptr);
  options.command = argv + next + 1;
  return options;
}

// The loading mode, once the window has mapped: SETTLE seconds, then CPU over SECONDS; prints
// the JSON line and ends the tree. Exit status for main.
int measure_loading(pid_t pid, Clock::time_point forked, double settle, double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  const auto before = cpu_snapshot(pid);
  const auto from = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto after = cpu_snapshot(pid);
  const double measured = std::chrono::duration<double>(Clock::now() - from).count();
  const bool ran = alive(pid);
  end_all(pid, descendants());
  if (!ran) {
    (void)std::fputs("startup_probe: the program ended while it was measured\n", stderr);
    return 1;
  }
  std::printf("%s\n", loading_figures(before, after, measured, forked).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = read_options(argc, argv);
  if (!options) {
    (void)std::fputs("usage: startup_probe [--loading SECONDS] SETTLE_SECONDS PROGRAM [ARGS...]\n",
                     stderr);
    return 2;
  }
  const double settle = options->settle;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    (void)std::fputs("startup_probe: no display\n", stderr);
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  // Helpers that a launched process detaches (sandbox launchers, bus proxies) stay below the
  // probe, so their CPU time and memory are counted with the rest of the tree.
  (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execvp(options->command[0], options->command);
    _exit(127);
  }
  if (pid < 0) {
    (void)std::fputs("startup_probe: fork failed\n", stderr);
    return 1;
  }

  const auto window = first_map(display, pid, start);
  const double map_ms = ms_since(start);
  if (window && options->loading_seconds) {
    const int status = measure_loading(pid, start, settle, *options->loading_seconds);
    XCloseDisplay(display);
    return status;
  }
  const std::size_t libraries = window ? mapped_libraries(pid) : 0;
  const auto paint_ms = window ? painted(display, *window, pid, start) : std::nullopt;
  long pss = 0;
  double cpu = 0;
  // The launched process counts as "program", whatever its name; the others by their name.
  std::map<std::string, double> cpu_by_name;
  std::vector<pid_t> tree;
  if (paint_ms) {
    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    tree = descendants();
    for (const pid_t member : tree) {
      const double used = cpu_ms(member);
      pss += pss_kib(member);
      cpu += used;
      cpu_by_name[member == pid ? "program" : command_name(member)] += used;
    }
  }
  const bool ran = alive(pid);
  end_all(pid, tree.empty() ? descendants() : tree);
  XCloseDisplay(display);
  if (!window || !paint_ms || !ran) {
    (void)std::fprintf(stderr, "startup_probe: %s\n",
                       !window     ? "no window was mapped"
                       : !paint_ms ? "the mark never showed"
                                   : "the program ended before its memory was read");
    return 1;
  }
  std::string by_name;
  for (const auto& [name, used] : cpu_by_name) {
    by_name += (by_name.empty() ? "\"" : ",\"") + name + "\":" + std::to_string(std::lround(used));
  }
  std::printf(
      "{\"map_ms\":%.1f,\"libraries_at_map\":%zu,\"paint_ms\":%.1f,\"pss_kib\":%ld,"
      "\"cpu_ms\":%.0f,\"cpu_ms_by_process\":{%s},\"processes\":%zu}\n",
      map_ms, libraries, *paint_ms, pss, cpu, by_name.c_str(), tree.size());
  return 0;
}
