// Measures the client against the baseline programs, side by side: start-up,
// login round trip, memory and idle CPU time. Writes one JSON object per
// sample on stdout, progress on stderr; bench/report.py makes the table.
//
//   bench-client.exe --client EXE --baseline EXE --baseline-calls EXE
//                    [--startup-pairs N] [--runs N] [--idle-runs N]
//                    [--idle-seconds S]
//
// --baseline is the bare window (bench-baseline.exe), --baseline-calls the
// window with the client's start-up calls (bench-baseline-calls.exe).
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AnswerServer.h"
#include "Probe.h"
#include "screens/ArtworkIds.h"

namespace {

using bench::NowMs;
using bench::PollUntil;
using bench::Started;

// The start-up timeout covers process start up to a painted login window; the react timeout covers
// the reaction to a click or a close. The poll intervals bound how finely a measured time can come
// out: about 2 ms for start-up and 1 ms for a round trip.
constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kReactTimeoutMs = 10000;
constexpr DWORD kStartPollMs = 2;
constexpr DWORD kReactPollMs = 1;
// After a state is reached, what follows it (late paints, the display's
// copy) is left to finish before anything is measured.
constexpr DWORD kSettleMs = 300;
// Time left before an idle CPU reading starts, and the CPU time the baseline is asked to burn for
// the cross-check.
constexpr DWORD kIdleSettleMs = 1000;
constexpr double kBurnMs = 300;
// The same message number as the baseline's burn message, WM_APP + 1; the two must agree.
constexpr UINT kBurnMessage = WM_APP + 1;
// A spot of the blue panel that no control covers, in window coordinates.
constexpr POINT kPanelProbe = {492 + 10, 80 + 10};
// The same spot as kPanelProbe, counted from the panel's own origin at (492, 80): 502 - 492 = 10
// and 90 - 80 = 10.
constexpr POINT kPanelProbeInPanel = {10, 10};

// The defaults hold unless a switch overrides them; ParseOptions rejects any count that ends up 0
// or below.
struct Options {
  std::string client;
  std::string baseline;
  std::string baselineCalls;
  int startupPairs = 60;
  int runs = 15;
  int idleRuns = 3;
  int idleSeconds = 10;
};

// Counted by Fail; any failure makes main return 1, but the runs go on.
int failures = 0;

// Makes text fit a JSON string on one line: quotes and backslashes get a backslash, control
// characters such as a newline become a space, and every other byte, including bytes from 0x80 up,
// passes unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The id and who texts are written without escaping, so callers pass fixed names only. %.6g keeps
// six significant digits: 123.4567 prints as 123.457. Each line is flushed so a reader sees it
// even if the run stops early.
void Emit(const std::string& id, const std::string& who, double value) {
  std::printf("{\"id\": \"%s\", \"who\": \"%s\", \"value\": %.6g}\n", id.c_str(), who.c_str(), value);
  std::fflush(stdout);
}

// A sample that belongs with the samples of other programs of the same pair.
void EmitPaired(const std::string& id, const std::string& who, double value, int pair) {
  std::printf("{\"id\": \"%s\", \"who\": \"%s\", \"value\": %.6g, \"pair\": %d}\n", id.c_str(), who.c_str(),
              value, pair);
  std::fflush(stdout);
}

void EmitNote(const std::string& key, const std::string& text) {
  std::printf("{\"note\": \"%s\", \"text\": \"%s\"}\n", Escape(key).c_str(), Escape(text).c_str());
  std::fflush(stdout);
}

// Reports on stderr and as an error object on stdout, and only counts; the caller decides whether
// to go on.
void Fail(const std::string& what) {
  ++failures;
  std::fprintf(stderr, "bench-client: %s\n", what.c_str());
  std::printf("{\"error\": \"%s\"}\n", Escape(what).c_str());
  std::fflush(stdout);
}

void Progress(const std::string& what) {
  std::fprintf(stderr, "bench-client: %s\n", what.c_str());
}

// The panel's colour at the probe, from the image the client itself carries.
std::optional<COLORREF> PanelColour(const std::string& clientPath) {
  // Loaded as a data file, so its resources can be read without running any of its code.
  HMODULE module = LoadLibraryExA(clientPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return std::nullopt;
  auto bitmap = static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(kPanelImage), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  std::optional<COLORREF> colour;
  if (bitmap) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    // The pixel of the panel bitmap at the in-panel probe; CLR_INVALID, for instance outside the
    // bitmap, leaves the result empty and main stops.
    COLORREF pixel = GetPixel(dc, kPanelProbeInPanel.x, kPanelProbeInPanel.y);
    if (pixel != CLR_INVALID) colour = pixel;
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  FreeLibrary(module);
  return colour;
}

// Writes config.ini in the Windows directory, where a bare file name given to the profile API is
// read from, pointing IP and Port at the answer server. The destructor puts back the earlier
// contents byte for byte, or deletes the file when there was none.
class ConfigFile {
 public:
  explicit ConfigFile(std::uint16_t port) {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    path_ = std::string(windows) + "\\config.ini";
    std::ifstream old(path_, std::ios::binary);
    if (old) {
      std::ostringstream bytes;
      bytes << old.rdbuf();
      previous_ = bytes.str();
    }
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << "[Server]\r\nIP=127.0.0.1\r\nPort=" << port << "\r\n";
    // False when the file could not be opened or written, for instance without rights on the
    // Windows directory; main then ends before any program starts.
    written_ = static_cast<bool>(out);
  }
  ~ConfigFile() {
    if (previous_) {
      std::ofstream(path_, std::ios::binary | std::ios::trunc) << *previous_;
    } else {
      DeleteFileA(path_.c_str());
    }
  }
  bool Written() const { return written_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
  bool written_ = false;
};

class Bench {
 public:
  Bench(const Options& options, bench::AnswerServer& server, COLORREF panel)
      : options_(options), server_(server), panel_(panel) {}

  // One start-up each of the client and both baselines, back to back. The
  // client and the baseline with the calls always follow each other, so that
  // the two sides of the headline pair are as close in time as they can be;
  // the four orders in turn put the client as often before that baseline as
  // after it, and the bare baseline as often first as last. What drifts, and
  // what one start leaves to the next, falls on both sides of a pair alike.
  void StartupPair(int pair) {
    // pair % 4 walks the orders in turn: pair 5 uses the second, Baseline, BaselineCalls, Client.
    // The client comes before the calls baseline in the first and third orders and after it in the
    // second and fourth; the bare baseline is last in the first and third and first in the other
    // two.
    static constexpr Program kOrders[4][3] = {
        {Program::Client, Program::BaselineCalls, Program::Baseline},
        {Program::Baseline, Program::BaselineCalls, Program::Client},
        {Program::BaselineCalls, Program::Client, Program::Baseline},
        {Program::Baseline, Program::Client, Program::BaselineCalls},
    };
    for (Program program : kOrders[pair % 4]) Startup(program, pair);
  }

  // The client's round trip first, then the bare baseline with ever more of the client's ways
  // switched on.
  void TimingRun(int run) {
    ClientTiming(run);
    BaselineRoundTrip(run, "", "baseline");
    // Steps from the baseline towards the client, to show where the
    // client's round trip goes.
    BaselineRoundTrip(run, " --async", "baseline_async");
    BaselineRoundTrip(run, " --async --confirm-controls", "baseline_async_controls");
  }

  void IdleRun(int run) {
    ClientIdleFlow(run);
    ClientIdleBox(run);
    BaselineIdle(run);
  }

  // A run with nothing recorded: the first start of each program pays for
  // loading files the later ones find in the cache.
  void WarmUp() {
    // The calls baseline connects through config.ini during its warm-up as well, so the server
    // must already be listening.
    for (const std::string* baseline : {&options_.baseline, &options_.baselineCalls}) {
      Started program = Start(*baseline, "");
      if (program.process) {
        WaitPaintedLogin(program, "warm-up baseline");
        bench::EndProgram(program, "ExamForm", kReactTimeoutMs);
      }
    }
    Started program = Start(options_.client, "");
    if (program.process) {
      WaitPaintedLogin(program, "warm-up client");
      CloseClient(program, "warm-up client");
    }
    // Whatever arrived during the warm-up is dropped, so later checks start from an empty record.
    server_.TakeReceived();
  }

 private:
  enum class Program { Client, BaselineCalls, Baseline };

  // A failed start is recorded here; each caller then returns when process is empty.
  Started Start(const std::string& path, const std::string& arguments) {
    WaitScreenClear();
    Started program = bench::StartProgram(path, arguments);
    if (!program.process) Fail(program.error);
    return program;
  }

  // A window of a previous run still on the screen would pass for this one.
  void WaitScreenClear() {
    // The probe is where the panel spot would be on a 1000 x 400 window centred on the screen: on
    // a 1920 x 1080 screen, (460 + 502, 340 + 90) = (962, 430). After 5 s the failure is recorded
    // but the start goes ahead.
    POINT probe = {(GetSystemMetrics(SM_CXSCREEN) - 1000) / 2 + kPanelProbe.x,
                   (GetSystemMetrics(SM_CYSCREEN) - 400) / 2 + kPanelProbe.y};
    const double deadline = NowMs() + 5000;
    for (;;) {
      HDC screen = GetDC(nullptr);
      COLORREF shown = GetPixel(screen, probe.x, probe.y);
      ReleaseDC(nullptr, screen);
      if (shown != panel_) return;
      if (NowMs() > deadline) {
        Fail("the screen still shows a login window before a program starts");
        return;
      }
      Sleep(20);
    }
  }

  // The visible login window, once painted; the time from process start.
  std::optional<std::pair<HWND, double>> WaitPaintedLogin(Started& program, const std::string& what) {
    HWND login = nullptr;
    // First a visible window of the form class with an edit box, which tells the login window from
    // the confirmation window; then the probe pixel must show the panel colour. The time reported
    // is the moment of the paint minus startMs.
    auto visible = PollUntil(program.process, kStartTimeoutMs, kStartPollMs, [&] {
      login = bench::FindTopLevel(program.id, "ExamForm", true);
      return login && bench::HasChildOfClass(login, "Edit");
    });
    if (!visible) {
      Fail(what + ": no visible login window");
      return std::nullopt;
    }
    auto painted = PollUntil(program.process, kStartTimeoutMs, kStartPollMs,
                             [&] { return bench::IsPainted(login, kPanelProbe, panel_); });
    if (!painted) {
      Fail(what + ": the login window was not painted");
      return std::nullopt;
    }
    return std::make_pair(login, *painted - program.startMs);
  }

  // Clicks the login button; the time until a second visible window of the
  // form class comes up.
  std::optional<std::pair<HWND, double>> ClickLogin(Started& program, HWND login, const std::string& what) {
    HWND button = bench::FindChildOfClass(login, "Button");
    if (!button) {
      Fail(what + ": no login button");
      return std::nullopt;
    }
    // Emptied before the click, so the check below sees only this click's request.
    server_.TakeReceived();
    HWND next = nullptr;
    const double clicked = NowMs();
    PostMessageA(button, BM_CLICK, 0, 0);
    // Any visible window of the form class other than the login window ends the wait; the time
    // runs from just before the click is posted.
    auto shown = PollUntil(program.process, kReactTimeoutMs, kReactPollMs, [&] {
      next = bench::FindTopLevel(program.id, "ExamForm", true, login);
      return next != nullptr;
    });
    if (!shown) {
      Fail(what + ": no window after the login click");
      return std::nullopt;
    }
    // The click must have been a login: the server got the request of two
    // empty boxes.
    auto received = server_.TakeReceived();
    // Both boxes are empty, so the request is the two empty texts joined by "fg", exactly "fg"; a
    // request that arrives in two blocks also fails here.
    if (received.size() != 1 || received[0] != "fg") {
      Fail(what + ": the server did not receive exactly one login request \"fg\"");
      return std::nullopt;
    }
    return std::make_pair(next, *shown - clicked);
  }

  // An empty code means the process did not end within the react timeout; a non-zero code is
  // recorded as its own failure.
  void CloseClient(Started& program, const std::string& what) {
    auto code = bench::EndProgram(program, "ExamForm", kReactTimeoutMs);
    if (!code) {
      Fail(what + ": the client did not end when its login window was closed");
    } else if (*code != 0) {
      Fail(what + ": the client ended with code " + std::to_string(*code));
    }
  }

  void EmitMemory(Started& program, const std::string& who, const std::string& what) {
    auto memory = bench::ProcessMemory(program.process);
    if (!memory) {
      Fail(what + ": no memory figures");
      return;
    }
    Emit("peak_working_set_bytes", who, memory->peakWorkingSet);
    Emit("private_bytes", who, memory->privateBytes);
    // The note is written once per Bench, however many memory samples follow.
    if (memory->privateFromPagefile && !pagefileNoted_) {
      EmitNote("private_bytes", "PrivateUsage is 0 under this system; PagefileUsage (resident private memory) is used");
      pagefileNoted_ = true;
    }
  }

  // CPU time the process uses while nothing is done to it.
  std::optional<double> IdleCpu(Started& program, const std::string& what) {
    // The process handle serves as the idle timer: WAIT_TIMEOUT after idleSeconds (10 s: a 10000
    // ms wait) means the process is still running, and anything else fails the reading.
    Sleep(kIdleSettleMs);
    auto before = bench::ProcessCpuMs(program.id);
    if (WaitForSingleObject(program.process, static_cast<DWORD>(options_.idleSeconds) * 1000) != WAIT_TIMEOUT) {
      Fail(what + ": the process ended while idle");
      return std::nullopt;
    }
    auto after = bench::ProcessCpuMs(program.id);
    if (!before || !after) {
      Fail(what + ": no CPU times");
      return std::nullopt;
    }
    return *after - *before;
  }

  void ClientTiming(int run) {
    const std::string what = "client run " + std::to_string(run);
    Progress(what);
    Started program = Start(options_.client, "");
    if (!program.process) return;
    auto login = WaitPaintedLogin(program, what);
    if (login) {
      Sleep(kSettleMs);
      auto confirm = ClickLogin(program, login->first, what);
      if (confirm) {
        // A window with an edit box is not counted as the confirmation window, so no round trip is
        // emitted; memory is still measured.
        if (bench::HasChildOfClass(confirm->first, "Edit")) {
          Fail(what + ": the window after the login has edit boxes: not the confirmation window");
        } else {
          Emit("roundtrip_ms", "client", confirm->second);
        }
        Sleep(kSettleMs);
        EmitMemory(program, "client", what);
        // Closing the confirmation window leaves the client running with no visible window;
        // CloseClient then ends it.
        PostMessageA(confirm->first, WM_CLOSE, 0, 0);
        if (!PollUntil(program.process, kReactTimeoutMs, 10,
                       [&] { return bench::VisibleTopLevelCount(program.id) == 0; })) {
          Fail(what + ": windows still visible after the confirmation window was closed");
        }
      }
    }
    CloseClient(program, what);
  }

  // From just before CreateProcess to the painted login window. The client
  // and the baseline with the calls must have connected to the server by then.
  void Startup(Program which, int pair) {
    const char* who = which == Program::Client          ? "client"
                      : which == Program::BaselineCalls ? "baseline_calls"
                                                        : "baseline";
    const std::string what = std::string(who) + " start-up " + std::to_string(pair);
    Progress(what);
    const std::string& path = which == Program::Client          ? options_.client
                              : which == Program::BaselineCalls ? options_.baselineCalls
                                                                : options_.baseline;
    // Read before the start so any new connection counts. The bare baseline is started without
    // --port and never connects, so it skips this check; for the others the start-up time is
    // emitted only once the connection is seen, which may come up to the react timeout after the
    // paint.
    const unsigned acceptedBefore = server_.Accepted();
    Started program = Start(path, "");
    if (!program.process) return;
    auto login = WaitPaintedLogin(program, what);
    if (login) {
      if (which != Program::Baseline &&
          !PollUntil(program.process, kReactTimeoutMs, 1, [&] { return server_.Accepted() > acceptedBefore; })) {
        Fail(what + ": no connection to the server");
      } else {
        EmitPaired("startup_ms", who, login->second, pair);
      }
    }
    if (which == Program::Client) {
      CloseClient(program, what);
      return;
    }
    // The baselines must end with code 0 when their form window is closed.
    auto code = bench::EndProgram(program, "ExamForm", kReactTimeoutMs);
    if (!code || *code != 0) Fail(what + ": the baseline did not end with code 0");
  }

  void BaselineRoundTrip(int run, const std::string& switches, const std::string& who) {
    const std::string what = who + " round trip run " + std::to_string(run);
    Progress(what);
    // The bare baseline gets the server's port on its command line rather than from config.ini.
    Started program = Start(options_.baseline, "--port " + std::to_string(server_.Port()) + switches);
    if (!program.process) return;
    auto login = WaitPaintedLogin(program, what);
    if (login) {
      Sleep(kSettleMs);
      auto next = ClickLogin(program, login->first, what);
      if (next) {
        Emit("roundtrip_ms", who, next->second);
        // Memory is taken only from the run without switches and is reported as "baseline".
        if (switches.empty()) {
          Sleep(kSettleMs);
          EmitMemory(program, "baseline", what);
        }
      }
    }
    bench::EndProgram(program, "ExamForm", kReactTimeoutMs);
  }

  // Login window, then confirmation window, then no window.
  void ClientIdleFlow(int run) {
    const std::string what = "client idle run " + std::to_string(run);
    // Three idle readings follow, at the login window, the confirmation window and with no window.
    Progress(what + " (" + std::to_string(3 * options_.idleSeconds) + " s)");
    Started program = Start(options_.client, "");
    if (!program.process) return;
    auto login = WaitPaintedLogin(program, what);
    if (login) {
      if (auto cpu = IdleCpu(program, what + " login window")) Emit("idle_cpu_ms.login", "client", *cpu);
      auto confirm = ClickLogin(program, login->first, what);
      if (confirm) {
        if (auto cpu = IdleCpu(program, what + " confirmation window")) Emit("idle_cpu_ms.confirm", "client", *cpu);
        PostMessageA(confirm->first, WM_CLOSE, 0, 0);
        if (PollUntil(program.process, kReactTimeoutMs, 10,
                      [&] { return bench::VisibleTopLevelCount(program.id) == 0; })) {
          if (auto cpu = IdleCpu(program, what + " no window")) Emit("idle_cpu_ms.hidden", "client", *cpu);
        } else {
          Fail(what + ": windows still visible after the confirmation window was closed");
        }
      }
    }
    CloseClient(program, what);
  }

  void ClientIdleBox(int run) {
    const std::string what = "client box idle run " + std::to_string(run);
    Progress(what + " (" + std::to_string(options_.idleSeconds) + " s)");
    Started program = Start(options_.client, "");
    if (!program.process) return;
    auto login = WaitPaintedLogin(program, what);
    if (login) {
      // Any reply other than '1' makes the login fail, so the client shows its rejection box,
      // found by the standard dialog class "#32770". The reply goes back to '1' whether or not the
      // box came up.
      server_.SetReply('0');
      HWND button = bench::FindChildOfClass(login->first, "Button");
      if (button) PostMessageA(button, BM_CLICK, 0, 0);
      HWND box = nullptr;
      if (button && PollUntil(program.process, kReactTimeoutMs, 10, [&] {
            box = bench::FindTopLevel(program.id, "#32770", true);
            return box != nullptr;
          })) {
        if (auto cpu = IdleCpu(program, what)) Emit("idle_cpu_ms.box", "client", *cpu);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        if (!PollUntil(program.process, kReactTimeoutMs, 10, [&] { return !IsWindow(box); })) {
          Fail(what + ": the rejection box did not close");
        }
      } else {
        Fail(what + ": no rejection box");
      }
      server_.SetReply('1');
    }
    CloseClient(program, what);
  }

  void BaselineIdle(int run) {
    const std::string what = "baseline idle run " + std::to_string(run);
    // Two idle readings follow, with and without the keyboard focus.
    Progress(what + " (" + std::to_string(2 * options_.idleSeconds) + " s)");
    Started program = Start(options_.baseline, "");
    if (!program.process) return;
    auto login = WaitPaintedLogin(program, what);
    if (login) {
      if (auto cpu = IdleCpu(program, what)) Emit("idle_cpu_ms.login", "baseline", *cpu);
      // The same reading must see CPU time that is known to be spent.
      auto before = bench::ProcessCpuMs(program.id);
      FILETIME created, exited, kernelBefore, userBefore, kernelAfter, userAfter;
      GetProcessTimes(program.process, &created, &exited, &kernelBefore, &userBefore);
      PostMessageA(login->first, kBurnMessage, static_cast<WPARAM>(kBurnMs), 0);
      // Waits up to 4 x 300 = 1200 ms; the wait returns early only if the process ends.
      WaitForSingleObject(program.process, static_cast<DWORD>(kBurnMs) * 4);
      auto after = bench::ProcessCpuMs(program.id);
      GetProcessTimes(program.process, &created, &exited, &kernelAfter, &userAfter);
      if (before && after) {
        Emit("cpu_check_ms", "baseline", *after - *before);
      } else {
        Fail(what + ": no CPU times");
      }
      auto ms = [](FILETIME t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
      };
      double apiDelta = ms(kernelAfter) + ms(userAfter) - ms(kernelBefore) - ms(userBefore);
      EmitNote("cpu_check_ms", "GetProcessTimes on the child saw " + std::to_string(static_cast<int>(apiDelta)) +
                                   " ms of the " + std::to_string(static_cast<int>(kBurnMs)) + " ms burnt");
    }
    bench::EndProgram(program, "ExamForm", kReactTimeoutMs);

    // The same program with no focus set, so no caret blinks; the difference from the first
    // reading is the caret's idle cost.
    program = Start(options_.baseline, "--no-focus");
    if (!program.process) return;
    if (WaitPaintedLogin(program, what + " without focus")) {
      if (auto cpu = IdleCpu(program, what + " without focus")) Emit("idle_cpu_ms.login", "baseline_no_focus", *cpu);
    }
    bench::EndProgram(program, "ExamForm", kReactTimeoutMs);
  }

  const Options& options_;
  bench::AnswerServer& server_;
  COLORREF panel_;
  bool pagefileNoted_ = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  // Switches come as key and value pairs; an unknown key fails the whole parse.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--client") {
      options.client = value;
    } else if (key == "--baseline") {
      options.baseline = value;
    } else if (key == "--baseline-calls") {
      options.baselineCalls = value;
    } else if (key == "--startup-pairs") {
      options.startupPairs = std::atoi(value.c_str());
    } else if (key == "--runs") {
      options.runs = std::atoi(value.c_str());
    } else if (key == "--idle-runs") {
      options.idleRuns = std::atoi(value.c_str());
    } else if (key == "--idle-seconds") {
      options.idleSeconds = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  // An even argc means a key is left without its value, which the loop does not reach. atoi gives
  // 0 for a value that is not a number, which fails the positive checks.
  return (argc % 2) == 1 && !options.client.empty() && !options.baseline.empty() &&
         !options.baselineCalls.empty() && options.startupPairs > 0 && options.runs > 0 && options.idleRuns > 0 &&
         options.idleSeconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench-client --client EXE --baseline EXE --baseline-calls EXE [--startup-pairs N] [--runs N]\n"
                 "                    [--idle-runs N] [--idle-seconds S]\n");
    return 2;
  }
  // Read once before any program starts; the screen-clear check and the paint check both compare
  // against it.
  auto panel = PanelColour(options.client);
  if (!panel) {
    std::fprintf(stderr, "bench-client: cannot read the panel image from %s\n", options.client.c_str());
    return 1;
  }
  bench::AnswerServer server;
  if (!server.Listening()) {
    std::fprintf(stderr, "bench-client: cannot listen on 127.0.0.1\n");
    return 1;
  }
  // Made after the server, since it needs the port, and so destroyed before it at the end of main,
  // putting config.ini back first.
  ConfigFile config(server.Port());
  if (!config.Written()) {
    std::fprintf(stderr, "bench-client: cannot write config.ini\n");
    return 1;
  }
  // Written first, so the report knows the counts and the idle length before the samples arrive.
  std::printf("{\"meta\": \"idle_seconds\", \"value\": %d}\n", options.idleSeconds);
  std::printf("{\"meta\": \"startup_pairs\", \"value\": %d}\n", options.startupPairs);
  std::printf("{\"meta\": \"runs\", \"value\": %d}\n", options.runs);
  std::printf("{\"meta\": \"idle_runs\", \"value\": %d}\n", options.idleRuns);

  Bench bench(options, server, *panel);
  // The warm-up runs first so that no recorded start pays for loading files the cache would serve
  // later; then start-ups, round trips and idle readings, in that order.
  bench.WarmUp();
  for (int pair = 0; pair < options.startupPairs; ++pair) bench.StartupPair(pair);
  for (int run = 0; run < options.runs; ++run) bench.TimingRun(run);
  for (int run = 0; run < options.idleRuns; ++run) bench.IdleRun(run);
  return failures ? 1 : 0;
}
