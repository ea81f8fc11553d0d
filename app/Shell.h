// The spine of the process: start-up, the main event loop and shutdown, and
// the process-wide state they keep. The window layer keeps its own state
// (ui/LayerState.h); the shell hands it the table of windows at start-up.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ui/Description.h"
#include "ui/Gdi.h"

using ExitRoutine = void (*)();

struct ShellState {
  bool oleInitialized = false;
  char programFolder[MAX_PATH] = {};
  char programFileName[MAX_PATH] = {};
  // Owner of the windows that get no taskbar button of their own; never shown.
  UniqueWindow hiddenOwner;
  DWORD guiThreadId = 0;
  std::vector<ExitRoutine> exitRoutines;
  bool exiting = false;
};

ShellState& Shell();

// The program's entry, called once on the GUI thread; always returns 0.
std::int32_t RunProgram();

// Prepares the shell and hands the layer the table of windows: the program's
// own, or a test's.
void InitializeShell(std::span<const WindowDescription* const> windows);
void RegisterExitRoutine(ExitRoutine routine);
void LoadStartupWindow(std::uint32_t windowNumber);
void RunEventLoop();
void ShutDownShell(std::int32_t exitCode);
