// quiltbox-cli: the editor's commands from a terminal or a script.

#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/cli/cli_human.h"
#include "app/cli/cli_options.h"
#include "app/cli/cli_run.h"
#include "app/cli/cli_signals.h"
#include "common/utf8.h"
#include "document/json_text.h"

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int call(const std::vector<std::string>& rest) {
  const qb::ParsedArgs parsed = qb::parse_args(rest, {});
  if (!parsed.problem.empty()) return qb::cli_usage_error(parsed.problem, "call");
  if (parsed.help) return qb::print_command_usage("call", stdout), 0;
  const std::vector<std::string>& args = parsed.operands;
  if (args.empty() || args.size() > 2) return qb::cli_usage_error("call needs a COMMAND and at most one ARGS", "call");
  std::string text = args.size() == 2 ? args[1] : "{}";
  if (text == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) {
      print_line("{\"error\":" + qb::json_string("Cannot read the arguments from standard input") + "}");
      return 1;
    }
  }
  auto answer = qb::run_command(args[0], text, [](const std::string& message) {
    print_line("{\"progress\":" + message + "}");
  });
  if (!answer) {
    print_line("{\"error\":" + qb::json_string(answer.error()) + "}");
    return 1;
  }
  print_line("{\"ok\":" + *answer + "}");
  return 0;
}

int run(const std::string& command, const std::vector<std::string>& rest) {
  if (command == "call") return call(rest);
  if (command == "new") return qb::cli_new(rest);
  if (command == "add-layout") return qb::cli_add_layout(rest);
  if (command == "generate") return qb::cli_generate(rest);
  if (command == "place") return qb::cli_place(rest);
  if (command == "import") return qb::cli_import(rest);
  if (command == "export") return qb::cli_export(rest);
  if (command == "info") return qb::cli_info(rest);
  if (command == "check") return qb::cli_check(rest);
  if (command == "--version" || command == "-V") {
    print_line("quiltbox-cli " QB_VERSION);
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    qb::print_usage(stdout);
    return 0;
  }
  if (command.starts_with("-")) return qb::cli_usage_error("unknown option " + command);
  return qb::cli_usage_error("unknown command " + command);
}

// Whatever a library throws ends the command as a failure with its
// description, never the process by abort.
int run_guarded(const std::string& command, const std::vector<std::string>& rest) {
  try {
    return run(command, rest);
  } catch (const std::exception& e) {
    const std::string line = std::string("quiltbox-cli: ") + e.what();
    std::fprintf(stderr, "%s\n", qb::utf8_lossy(line).c_str());
  } catch (...) {
    std::fputs("quiltbox-cli: the command ended by an unknown exception\n", stderr);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  qb::stop_work_on_signals();
  std::ios::sync_with_stdio(false);
  if (argc < 2) return qb::cli_usage_error("");
  const int status = run_guarded(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  // A call the signal cut short has failed and undone its work; the status
  // says why, as a shell reports a program the signal ended. One that
  // finished before the signal could stop it keeps its own status.
  if (const int signal = qb::stopping_signal(); signal != 0 && status == 1) return 128 + signal;
  return status;
}
