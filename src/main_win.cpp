// The Windows program's entry: a GUI program, so no console opens; the arguments
// come from the wide command line, as UTF-8.
#include <windows.h>
// windows.h first: this needs its types.
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "base/wide_text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Kept for the whole process: the host holds on to the arguments.
  static std::vector<std::string> args;
  for (int i = 0; wide && i < argc; ++i) args.push_back(qb::narrow(wide[i]));
  if (wide) LocalFree(wide);
  static std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  qb::run(static_cast<int>(args.size()), argv.data());
}
