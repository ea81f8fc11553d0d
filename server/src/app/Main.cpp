// The exam server's entry: reads the command line and wires the session to
// its adapters on one event loop.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/CommandLine.h"
#include "audit/AuditRecorder.h"
#include "console/ConsolePrinter.h"
#include "console/ConsoleQueue.h"
#include "core/ExamSession.h"
#include "core/Roster.h"
#include "login/LoginListener.h"
#include "service/ProcessSetup.h"

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitBadArguments = 2;

int Run(const exam::ServerOptions& options) {
  const exam::Roster roster = exam::Roster::Load(options.rosterPath);
  boost::asio::io_context io(1);
  exam::ConsoleQueue console(stdout);
  const auto warn = [&console](std::string line) { console.Post(std::move(line)); };

  exam::AuditRecorder auditRecorder(io, {options.logPath, options.syncBeforeReply}, warn);
  exam::ExamSession session(roster, {.login = {.allowSecondSeat = options.allowSecondSeat}}, options.rosterPath,
                            exam::Instant::Now().wall);
  exam::ConsolePrinter consolePrinter(console);
  session.Subscribe(auditRecorder);
  session.Subscribe(consolePrinter);

  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(options.listen.host),
                                                options.listen.port);
  exam::LoginListener listener(io, endpoint, session, auditRecorder, warn);

  console.Post("listening on " + exam::EndpointText(listener.LocalEndpoint()));
  console.Post("roster " + options.rosterPath + ": " + std::to_string(roster.Candidates().size()) + " candidates (" +
               std::string(exam::ToString(roster.Encoding())) + ")");
  console.Post("audit log " + auditRecorder.CurrentPath().string());
  if (options.allowSecondSeat) console.Post("second seats allowed");
  console.Post("Ctrl+C stops the server and prints the attendance");

  exam::StopSignals stopSignals(io, [&](int signalNumber) {
    console.Post("stopping on signal " + std::to_string(signalNumber));
    listener.Stop();
    auditRecorder.Flush();
  });

  listener.Start();
  io.run();

  auditRecorder.Flush();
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
    case exam::CommandLine::Action::Run:
      break;
  }
  exam::PrepareProcess();
  try {
    return Run(commandLine.options);
  } catch (const std::exception& error) {
    std::cerr << "exam-server: " << error.what() << '\n';
    return kExitCannotStart;
  }
}
