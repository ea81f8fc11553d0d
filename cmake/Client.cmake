# The Windows client, one static library per folder, each linking only the
# folders below it:
#
#   base  <-  link  <-  ui  <-  screens  <-  app
#
# Every library also checks, as part of its build, that its files include
# nothing from a folder above it (cmake/LayerIncludes.cmake). FatalError is
# declared in base/ and defined in app/FatalError.cpp, an object library that
# each program links directly: the client and the layer tests the real one,
# the tests of the pure routines a stub (tests/support/FatalErrorStub.cpp).
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/LayerIncludes.cmake)

# Sources are UTF-8; every narrow literal is stored in the ANSI code page the
# program runs in (GBK), as the Windows "A" functions expect.
add_library(client_options INTERFACE)
target_compile_definitions(client_options INTERFACE
  WIN32_LEAN_AND_MEAN NOMINMAX STRICT _WIN32_WINNT=0x0601 WINVER=0x0601)
target_include_directories(client_options INTERFACE ${PROJECT_SOURCE_DIR})
if(MSVC)
  target_compile_options(client_options INTERFACE
    /W4 /permissive- /source-charset:utf-8 /execution-charset:.936)
else()
  target_compile_options(client_options INTERFACE
    -Wall -Wextra -Wpedantic -finput-charset=UTF-8 -fexec-charset=GBK)
endif()

client_layer_library(client_base FOLDER base
  SOURCES FatalError.h Memory.cpp Memory.h Numbers.h UniqueHandle.h
  LINKS client_options)

client_layer_library(client_link FOLDER link MAY_INCLUDE base
  SOURCES Connection.cpp Connection.h LoginExchange.cpp LoginExchange.h
          ServerSettings.cpp ServerSettings.h Texts.cpp Texts.h
  LINKS client_base ws2_32)

client_layer_library(client_ui FOLDER ui MAY_INCLUDE base link
  SOURCES Client.cpp Client.h ControlKinds.cpp ControlKinds.h Description.h Form.cpp Gdi.h
          Keyboard.cpp Keyboard.h Layer.cpp Layer.h LayerInternal.h LayerState.h
  LINKS client_link user32 gdi32)

client_layer_library(client_screens FOLDER screens MAY_INCLUDE base link ui
  SOURCES ArtworkIds.h ConfirmHandlers.h ConfirmWindow.cpp ExamWindow.cpp LoginHandlers.cpp
          LoginHandlers.h LoginWindow.cpp Screens.cpp Screens.h
  LINKS client_ui)

client_layer_library(client_app FOLDER app MAY_INCLUDE base link ui screens
  SOURCES FatalError.h Program.cpp Shell.cpp Shell.h
  LINKS client_screens ole32)

# The real FatalError: the error box, then the shell's shutdown.
add_library(client_fatal_error OBJECT ${PROJECT_SOURCE_DIR}/app/FatalError.cpp)
target_link_libraries(client_fatal_error PRIVATE client_app)
add_dependencies(client_fatal_error check_app_includes)

# Everything the program is made of but its entry point, so that tests link
# exactly the code that ships. The object comes first on the link line: the
# libraries after it resolve what it uses, and base/ finds FatalError in it.
add_library(client_program INTERFACE)
target_link_libraries(client_program INTERFACE $<TARGET_OBJECTS:client_fatal_error> client_app)
add_dependencies(client_program client_fatal_error)

add_executable(ExamClient WIN32 ${PROJECT_SOURCE_DIR}/app/Main.cpp
               ${PROJECT_SOURCE_DIR}/screens/Resources.rc)
target_link_libraries(ExamClient PRIVATE client_program)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  include(CTest)
  add_subdirectory(tests)
endif()
