// The exam server's entry: reads the command line and wires the session to
// its adapters on one event loop.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/CommandLine.h"
#include "app/ReplayReport.h"
#include "app/RoomSetup.h"
#include "io/AttendanceFile.h"
#include "io/Clock.h"
#include "io/SpreadsheetFiles.h"
#include "app/ServerConfig.h"
#include "audit/AuditHistory.h"
#include "audit/AuditRecorder.h"
#include "board/Board.h"
#include "console/ConsolePrinter.h"
#include "console/ConsoleQueue.h"
#include "core/ExamSession.h"
#include "core/Roster.h"
#include "core/RosterCheck.h"
#include "login/LoginListener.h"
#include "service/ProcessSetup.h"
#include "service/WindowsService.h"
#ifdef EXAM_SERVER_FORWARDS
#include "audit/Sha256.h"
#include "forward/AuditForwarder.h"
#endif

namespace {

// Main returns these codes: 1 when the server cannot start (any exception reaching main, or the
// service's console file not opening) and 2 when the arguments are wrong.
constexpr int kExitCannotStart = 1;
constexpr int kExitBadArguments = 2;
// A relative name, so it lands in whatever folder main made current just before opening it.
constexpr const char* kServiceConsoleFile = "exam-server-console.txt";
// The attendance file is rewritten this often, and aggregated lines reported.
constexpr auto kHousekeepingInterval = std::chrono::minutes(1);

// Prints the roster's own warnings as "path:line: warning: reason", then the seating check, then
// one summary line whose count adds both kinds. It returns 0 whenever it gets to the end. A room
// plan that cannot be read throws out to main, which exits with 1.
int Check(const exam::ServerOptions& options) {
  const exam::Roster roster = exam::ReadRosterFile(options.rosterPath);
  const std::optional<exam::RoomPlan> plan = exam::LoadRoomPlan(options);
  const auto warnings = exam::CheckRoster(roster);
  for (const exam::FileWarning& warning : warnings) {
    std::cout << options.rosterPath << ":" << warning.line << ": warning: " << warning.reason << "\n";
  }
  // The plan goes in as a pointer, null when --rooms was not given.
  const std::size_t seatingWarnings = exam::PrintSeatingCheck(std::cout, options, roster, plan ? &*plan : nullptr);
  // For example, 2 roster warnings and 1 seating warning print "3 warnings". Exactly 1 prints the
  // singular "warning".
  const std::size_t warningCount = warnings.size() + seatingWarnings;
  std::cout << options.rosterPath << ": " << roster.Candidates().size() << " candidates, "
            << exam::ToString(roster.Encoding()) << ", " << warningCount
            << (warningCount == 1 ? " warning" : " warnings") << std::endl;
  return 0;
}

// Reads the session's files as a restart would, without serving.
int Replay(const exam::ServerOptions& options) {
  const exam::Roster roster = exam::ReadRosterFile(options.rosterPath);
  std::optional<exam::RoomPlan> plan = exam::LoadRoomPlan(options);
  const exam::Instant now = exam::InstantNow();
  const exam::SessionFiles files = exam::ResolveSessionFiles(options, now.wall);
  const exam::SessionReplay replay = exam::ReplaySessionFiles(files.logPath, files.sessionName);
  // The session gets default settings ({}), because only its restored state is reported. The plan
  // is set without its path, unlike in Run.
  exam::ExamSession session(roster, {}, options.rosterPath, now.wall);
  if (plan) session.SetRoomPlan(std::move(*plan));
  session.Restore(replay);
  std::cout << exam::ReplayReport(files.sessionName, replay, session.Snapshot(now));
  // Exits 0 when the replay is consistent and 1 when it found any problem, so a script can test
  // the log.
  return replay.Consistent() ? 0 : 1;
}

// Lets the unique_ptr in main close the service's console file on every return path.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Runs every minute on the loop until the loop stops.
class Housekeeping {
 public:
  Housekeeping(boost::asio::io_context& io, exam::ExamSession& session, exam::AuditRecorder& recorder,
               exam::AttendanceFile& attendance)
      : timer_(io), session_(session), recorder_(recorder), attendance_(attendance) {}

  // Arms the timer for one interval. Each expiry ticks the session, queues a rewrite of the
  // attendance file with the recorder's last durable mark, and re-arms, so the chain lasts until
  // the timer is cancelled.
  void Start() {
    timer_.expires_after(kHousekeepingInterval);
    timer_.async_wait([this](boost::system::error_code error) {
      // Stop's cancel completes the wait with an error. Returning without re-arming ends the
      // chain, so the timer no longer keeps io.run busy.
      if (error) return;
      session_.Tick(exam::InstantNow());
      attendance_.WriteSoon(session_.AttendanceCsv(recorder_.LastDurable()));
      Start();
    });
  }
  void Stop() { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
  exam::ExamSession& session_;
  exam::AuditRecorder& recorder_;
  exam::AttendanceFile& attendance_;
};

// Every file is read, and the plan and seating lines are made, before the loop exists. A missing
// or bad file therefore throws out before anything listens, and main exits with 1.
int Run(const exam::ServerOptions& options, std::FILE* consoleOut) {
  const exam::Instant started = exam::InstantNow();
  const exam::Roster roster = exam::ReadRosterFile(options.rosterPath);
  const exam::SessionFiles files = exam::ResolveSessionFiles(options, started.wall);
  const exam::SessionReplay history = exam::ReplaySessionFiles(files.logPath, files.sessionName);
  // Only counted here, for the "continuing the session" line below.
  const std::size_t earlierLogins = exam::DurableLogins(history).size();
  std::optional<exam::RoomPlan> roomPlan = exam::LoadRoomPlan(options);
  const std::vector<std::string> seatingLines =
      exam::SeatingStartupLines(options, roster, roomPlan ? &*roomPlan : nullptr);

  // The concurrency hint of 1 matches the single thread that calls io.run below.
  boost::asio::io_context io(1);
  exam::ConsoleQueue console(consoleOut, io.get_executor());
  // The one way the recorder, listener, attendance file and forwarder report trouble: each line is
  // queued on the console rather than printed directly.
  const auto warn = [&console](std::string line) { console.Post(std::move(line)); };

  exam::AuditRecorder auditRecorder(io, {files.logPath, files.sessionName, options.syncBeforeReply}, history, warn);
  exam::ExamSession session(roster,
                            {.login = {.allowSecondLogin = options.allowSecondLogin},
                             .maxConnectionsPerAddress = options.maxConnectionsPerAddress,
                             .seating = exam::SeatingPolicyFor(options, started.wall)},
                            options.rosterPath, started.wall);
  if (roomPlan) session.SetRoomPlan(std::move(*roomPlan), options.roomsPath);
  session.Restore(history);
  exam::ConsolePrinter consolePrinter(console, options.maxConnectionsPerAddress, "--max-connections-per-address");
  session.Subscribe(auditRecorder);
  session.Subscribe(consolePrinter);

  // make_address throws on a host that is not an address; like a file error, this ends the
  // start-up through main.
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(options.listen.host),
                                                options.listen.port);
  exam::LoginListener listener(io, endpoint, session, auditRecorder, warn);
  exam::AttendanceFile attendanceFile(files.attendancePath, warn);
  Housekeeping housekeeping(io, session, auditRecorder, attendanceFile);
#ifdef EXAM_SERVER_FORWARDS
  // The durable lines go to the central record from a thread of the
  // forwarder's own; no login waits on it.
  std::unique_ptr<exam::forward::AuditForwarder> forwarder;
  // Forwarding is set up only when a central record is configured. Otherwise forwarder stays null
  // and nothing is sent.
  if (!options.centralConninfo.empty()) {
    exam::forward::ForwarderOptions forwarding;
    forwarding.conninfo = options.centralConninfo;
    forwarding.centreCode = options.centreCode;
    forwarding.sessionName = files.sessionName;
    // The log path is captured by value, so the callback does not depend on files outliving it.
    forwarding.sessionFiles = [first = std::filesystem::path(files.logPath)] { return exam::SessionAuditFiles(first); };
    forwarding.hash = exam::Sha256Hex;
    forwarder = std::make_unique<exam::forward::AuditForwarder>(
        std::move(forwarding), [warn](const exam::forward::ForwardStatus& status) { warn(StatusText(status)); });
    // Told on the loop whenever the durable end moves on; a store, never a wait.
    forwarder->TellDurableHead(auditRecorder.LastDurable().seq);
    // Keeps the forwarder's head current after the initial value told just above, so it learns
    // every advance of the durable end.
    auditRecorder.OnDurableAdvanced(
        [sink = forwarder.get()](const exam::AuditMark& durable) { sink->TellDurableHead(durable.seq); });
  }
#endif
  // The workstations matter more than the board: without it the exam goes on.
  std::unique_ptr<exam::Board> board;
  // Holds the construction error text, while board stays null, so the start-up lines can say why
  // the board is missing.
  std::string boardProblem;
  if (options.boardEnabled) {
    try {
      board = std::make_unique<exam::Board>(
          io, session,
          exam::BoardSettings{options.board.host, options.board.port, options.boardToken,
                              exam::BoardTokenFileBeside(auditRecorder.CurrentPath()), options.projectorNames,
                              options.roomTokensPath, exam::RoomTokenFileBeside(auditRecorder.CurrentPath()),
                              [&auditRecorder] { return auditRecorder.LastDurable(); }});
    } catch (const std::exception& error) {
      boardProblem = error.what();
    }
  }

  // These lines are queued before the loop runs; the console writes them out through the loop's
  // executor.
  console.Post("listening on " + exam::EndpointText(listener.LocalEndpoint()));
  console.Post("session " + files.sessionName);
  console.Post("roster " + options.rosterPath + ": " + std::to_string(roster.Candidates().size()) + " candidates (" +
               std::string(exam::ToString(roster.Encoding())) + ")");
  console.Post("audit log " + auditRecorder.CurrentPath().string());
  console.Post("attendance " + files.attendancePath);
#ifdef EXAM_SERVER_FORWARDS
  if (forwarder) {
    console.Post("central record: forwarding the audit log" +
                 (options.centreCode.empty() ? std::string() : " as centre " + options.centreCode));
  }
#else
  if (!options.centralConninfo.empty()) {
    console.Post("WARNING central record: this build cannot forward to it; the audit log stays here only");
  }
#endif
  if (board) {
    for (std::string& line : board->StartupLines()) console.Post(std::move(line));
  } else if (!boardProblem.empty()) {
    console.Post("WARNING board not started: " + boardProblem + " (the exam server runs without it)");
  }
  if (earlierLogins > 0) {
    console.Post("continuing the session: " + std::to_string(earlierLogins) + " logins read back from its audit log");
  }
  for (const exam::ReplayProblem& problem : history.problems) {
    console.Post("WARNING audit log " + exam::ProblemText(problem) + " (exam-server --replay tells more)");
  }
  for (const std::string& line : seatingLines) console.Post(line);
  if (options.allowSecondLogin) console.Post("second seats allowed");
  console.Post(options.asService ? "stopping the service stops the server and writes the attendance"
                                 : "Ctrl+C stops the server and prints the attendance");

  // Stopping the timer, the board and the listener removes the loop's waiting work, so io.run can
  // return. The aggregated lines are then reported and the recorder flushed, so they reach the log
  // before the end.
  const auto stopServer = [&](const std::string& why) {
    console.Post("stopping: " + why);
    housekeeping.Stop();
    if (board) board->Stop();
    listener.Stop();
    session.ReportAllAggregated(exam::InstantNow());
    auditRecorder.Flush();
  };
  // A signal's handler runs on the loop, so it calls stopServer directly.
  exam::StopSignals stopSignals(io, [&](int signalNumber) { stopServer("signal " + std::to_string(signalNumber)); });
  // A service stop request arrives from outside the loop. It is only posted, so stopServer runs on
  // the loop's thread like every other handler.
  exam::SetServiceStopHandler([&io, &stopSignals, &stopServer] {
    boost::asio::post(io, [&stopSignals, &stopServer] {
      // The wait for a signal would keep the loop running after all else stopped.
      stopSignals.Cancel();
      stopServer("service stop");
    });
  });

  listener.Start();
  housekeeping.Start();
  exam::ReportServiceRunning();
  io.run();
  // Cleared before the locals it captures go out of scope, so a late stop request cannot reach
  // destroyed objects.
  exam::SetServiceStopHandler({});

  // Flushes once more after the loop, for any lines recorded between stopServer and the loop's
  // end.
  auditRecorder.Flush();
  console.Post("audit log: " + std::to_string(auditRecorder.SyncedLineCount()) + " lines in " +
               std::to_string(auditRecorder.SyncCount()) + " syncs");
  // Written synchronously now, since the loop no longer runs to carry out a WriteSoon. A non-empty
  // return is the error text.
  if (const std::string error = attendanceFile.WriteNow(session.AttendanceCsv(auditRecorder.LastDurable()));
      !error.empty()) {
    console.Post("ERROR attendance file " + error);
  }
  std::string report = session.AttendanceReport();
  // Post takes a line at a time, so the report's final newline would otherwise print an empty
  // line.
  if (report.ends_with('\n')) report.pop_back();
  console.Post(std::move(report));
  // Writes out everything queued before Run returns and the console file or stdout is closed.
  console.Drain();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is left out, as ReadCommandLine expects.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const exam::ConfiguredCommandLine configured = exam::ReadCommandLine(arguments);
  const exam::CommandLine& commandLine = configured.commandLine;
  // Help and argument errors return before PrepareProcess and before any file is touched.
  switch (commandLine.action) {
    case exam::CommandLine::Action::ShowHelp:
      std::cout << exam::HelpText();
      return 0;
    case exam::CommandLine::Action::Fail:
      std::cerr << "exam-server: " << commandLine.error << " (see --help)\n";
      return kExitBadArguments;
    case exam::CommandLine::Action::Check:
    case exam::CommandLine::Action::Replay:
    case exam::CommandLine::Action::Run:
      break;
  }
  exam::PrepareProcess();
#ifndef _WIN32
  // Off Windows, --service is refused with the bad-arguments code rather than ignored.
  if (commandLine.options.asService) {
    std::cerr << "exam-server: --service is for Windows; on Linux use the systemd unit\n";
    return kExitBadArguments;
  }
#endif
  if (commandLine.options.asService) {
    // The service control manager starts it in the system folder with no
    // standard handles at all, and the C runtime cannot reopen a stream that
    // has none, so the console goes to a file of its own in the folder the
    // service works in: its settings file's, or without one the program's.
    std::error_code ignored;
    // Errors are ignored on purpose here: if the folder cannot be entered, fopen below fails in
    // whichever folder is current, and the program exits with 1.
    std::filesystem::current_path(configured.configPath.empty()
                                      ? std::filesystem::path(argv[0]).parent_path()
                                      : std::filesystem::absolute(configured.configPath).parent_path(),
                                  ignored);
    // Opened for appending, so each run's console lines follow the previous run's.
    const std::unique_ptr<std::FILE, FileCloser> consoleFile(std::fopen(kServiceConsoleFile, "a"));
    if (!consoleFile) {
      std::cerr << "exam-server: cannot open " << kServiceConsoleFile << "\n";
      return kExitCannotStart;
    }
    std::string error;
    const int status = exam::RunAsWindowsService(
        [&commandLine, &consoleFile] {
          try {
            // An exception from Run is written to the console file, because a service has no
            // stderr to show it.
            return Run(commandLine.options, consoleFile.get());
          } catch (const std::exception& failure) {
            std::fprintf(consoleFile.get(), "exam-server: %s\n", failure.what());
            std::fflush(consoleFile.get());
            return kExitCannotStart;
          }
        },
        error);
    // Not started by the service control manager: someone typed it at a console.
    if (!error.empty()) std::cerr << "exam-server: " << error << std::endl;
    // The status is RunAsWindowsService's.
    return status;
  }
  try {
    switch (commandLine.action) {
      case exam::CommandLine::Action::Check:
        return Check(commandLine.options);
      case exam::CommandLine::Action::Replay:
        return Replay(commandLine.options);
      default:
        // Run is the only remaining action, since Help and Fail returned earlier. Its console is
        // stdout.
        return Run(commandLine.options, stdout);
    }
  } catch (const std::exception& error) {
    std::cerr << "exam-server: " << error.what() << '\n';
    return kExitCannotStart;
  }
}
