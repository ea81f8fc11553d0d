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
#include "app/RoomSetup.h"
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

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitBadArguments = 2;
constexpr const char* kServiceConsoleFile = "exam-server-console.txt";
// The attendance file is rewritten this often, and aggregated lines reported.
constexpr auto kHousekeepingInterval = std::chrono::minutes(1);

int Check(const exam::ServerOptions& options) {
  const exam::Roster roster = exam::Roster::Load(options.rosterPath);
  const std::optional<exam::RoomPlan> plan = exam::LoadRoomPlan(options);
  const auto warnings = exam::CheckRoster(roster);
  for (const exam::RosterWarning& warning : warnings) {
    std::cout << options.rosterPath << ":" << warning.line << ": warning: " << warning.reason << "\n";
  }
  const std::size_t seatingWarnings = exam::PrintSeatingCheck(std::cout, options, roster, plan ? &*plan : nullptr);
  const std::size_t warningCount = warnings.size() + seatingWarnings;
  std::cout << options.rosterPath << ": " << roster.Candidates().size() << " candidates, "
            << exam::ToString(roster.Encoding()) << ", " << warningCount
            << (warningCount == 1 ? " warning" : " warnings") << std::endl;
  return 0;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Runs every minute on the loop until the loop stops.
class Housekeeping {
 public:
  Housekeeping(boost::asio::io_context& io, exam::ExamSession& session, exam::AuditRecorder& recorder,
               std::string attendancePath)
      : timer_(io), session_(session), recorder_(recorder), attendancePath_(std::move(attendancePath)) {}

  void Start() {
    timer_.expires_after(kHousekeepingInterval);
    timer_.async_wait([this](boost::system::error_code error) {
      if (error) return;
      session_.Tick(exam::Instant::Now());
      recorder_.ReplaceFileOffLoop(attendancePath_, session_.AttendanceCsv());
      Start();
    });
  }
  void Stop() { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
  exam::ExamSession& session_;
  exam::AuditRecorder& recorder_;
  std::string attendancePath_;
};

int Run(const exam::ServerOptions& options, std::FILE* consoleOut) {
  const exam::Instant started = exam::Instant::Now();
  const exam::Roster roster = exam::Roster::Load(options.rosterPath);
  const exam::SessionFiles files = exam::ResolveSessionFiles(options, started.wall);
  const std::vector<exam::LoggedLogin> earlierLogins = exam::ReadDurableLogins(files.logPath);
  std::optional<exam::RoomPlan> roomPlan = exam::LoadRoomPlan(options);
  const std::vector<std::string> seatingLines =
      exam::SeatingStartupLines(options, roster, roomPlan ? &*roomPlan : nullptr);

  boost::asio::io_context io(1);
  exam::ConsoleQueue console(consoleOut, io.get_executor());
  const auto warn = [&console](std::string line) { console.Post(std::move(line)); };

  exam::AuditRecorder auditRecorder(io, {files.logPath, options.syncBeforeReply}, warn);
  exam::ExamSession session(roster,
                            {.login = {.allowSecondSeat = options.allowSecondSeat},
                             .maxConnectionsPerAddress = options.maxConnectionsPerAddress,
                             .seating = exam::SeatingPolicyFor(options, started.wall)},
                            options.rosterPath, started.wall);
  for (const exam::LoggedLogin& login : earlierLogins) {
    session.RestoreAttendance(login.candidateNumber, login.address, login.time);
  }
  if (roomPlan) session.SetRoomPlan(std::move(*roomPlan), options.roomsPath);
  session.RestoreSeating(exam::ReadSessionAuditLines(files.logPath));
  exam::ConsolePrinter consolePrinter(console, options.maxConnectionsPerAddress, "--max-connections-per-address");
  session.Subscribe(auditRecorder);
  session.Subscribe(consolePrinter);

  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(options.listen.host),
                                                options.listen.port);
  exam::LoginListener listener(io, endpoint, session, auditRecorder, warn);
  Housekeeping housekeeping(io, session, auditRecorder, files.attendancePath);
  // The workstations matter more than the board: without it the exam goes on.
  std::unique_ptr<exam::Board> board;
  std::string boardProblem;
  if (options.boardEnabled) {
    try {
      board = std::make_unique<exam::Board>(
          io, session,
          exam::BoardSettings{options.board.host, options.board.port, options.boardToken,
                              exam::BoardTokenFileBeside(auditRecorder.CurrentPath()), options.projectorNames,
                              options.roomTokensPath, exam::RoomTokenFileBeside(auditRecorder.CurrentPath())});
    } catch (const std::exception& error) {
      boardProblem = error.what();
    }
  }

  console.Post("listening on " + exam::EndpointText(listener.LocalEndpoint()));
  console.Post("session " + files.sessionName);
  console.Post("roster " + options.rosterPath + ": " + std::to_string(roster.Candidates().size()) + " candidates (" +
               std::string(exam::ToString(roster.Encoding())) + ")");
  console.Post("audit log " + auditRecorder.CurrentPath().string());
  console.Post("attendance " + files.attendancePath);
  if (board) {
    for (std::string& line : board->StartupLines()) console.Post(std::move(line));
  } else if (!boardProblem.empty()) {
    console.Post("WARNING board not started: " + boardProblem + " (the exam server runs without it)");
  }
  if (!earlierLogins.empty()) {
    console.Post("continuing the session: " + std::to_string(earlierLogins.size()) +
                 " logins read back from its audit log");
  }
  for (const std::string& line : seatingLines) console.Post(line);
  if (options.allowSecondSeat) console.Post("second seats allowed");
  console.Post(options.asService ? "stopping the service stops the server and writes the attendance"
                                 : "Ctrl+C stops the server and prints the attendance");

  const auto stopServer = [&](const std::string& why) {
    console.Post("stopping: " + why);
    housekeeping.Stop();
    if (board) board->Stop();
    listener.Stop();
    session.ReportAllAggregated(exam::Instant::Now());
    auditRecorder.Flush();
  };
  exam::StopSignals stopSignals(io, [&](int signalNumber) { stopServer("signal " + std::to_string(signalNumber)); });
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
  exam::SetServiceStopHandler({});

  auditRecorder.Flush();
  console.Post("audit log: " + std::to_string(auditRecorder.SyncedLineCount()) + " lines in " +
               std::to_string(auditRecorder.SyncCount()) + " syncs");
  if (const std::string error = exam::ReplaceFile(files.attendancePath, session.AttendanceCsv()); !error.empty()) {
    console.Post("ERROR attendance file " + error);
  }
  std::string report = session.AttendanceReport();
  if (report.ends_with('\n')) report.pop_back();
  console.Post(std::move(report));
  console.Drain();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const exam::CommandLine commandLine = exam::ParseCommandLine(arguments);
  switch (commandLine.action) {
    case exam::CommandLine::Action::ShowHelp:
      std::cout << exam::HelpText();
      return 0;
    case exam::CommandLine::Action::Fail:
      std::cerr << "exam-server: " << commandLine.error << " (see --help)\n";
      return kExitBadArguments;
    case exam::CommandLine::Action::Check:
    case exam::CommandLine::Action::Run:
      break;
  }
  exam::PrepareProcess();
#ifndef _WIN32
  if (commandLine.options.asService) {
    std::cerr << "exam-server: --service is for Windows; on Linux use the systemd unit\n";
    return kExitBadArguments;
  }
#endif
  if (commandLine.options.asService) {
    // The service control manager starts it in the system folder with no
    // standard handles at all, and the C runtime cannot reopen a stream that
    // has none, so the console goes to a file of its own beside the program.
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::path(argv[0]).parent_path(), ignored);
    const std::unique_ptr<std::FILE, FileCloser> consoleFile(std::fopen(kServiceConsoleFile, "a"));
    if (!consoleFile) {
      std::cerr << "exam-server: cannot open " << kServiceConsoleFile << "\n";
      return kExitCannotStart;
    }
    std::string error;
    const int status = exam::RunAsWindowsService(
        [&commandLine, &consoleFile] {
          try {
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
    return status;
  }
  try {
    return commandLine.action == exam::CommandLine::Action::Check ? Check(commandLine.options)
                                                                  : Run(commandLine.options, stdout);
  } catch (const std::exception& error) {
    std::cerr << "exam-server: " << error.what() << '\n';
    return kExitCannotStart;
  }
}
