#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "document/project.h"

namespace qb {

// The commands for people at a terminal, built on the same dispatcher as
// the editor. Each answers the process exit status: 0 on success, 1 when the
// command fails (its message on standard error), 2 for a usage error.
int cli_new(const std::vector<std::string>& args);
int cli_add_layout(const std::vector<std::string>& args);
int cli_generate(const std::vector<std::string>& args);
int cli_place(const std::vector<std::string>& args);
int cli_import(const std::vector<std::string>& args);
int cli_export(const std::vector<std::string>& args);
int cli_info(const std::vector<std::string>& args);

int cli_check(const std::vector<std::string>& args);

// "14 % of pieces are nearly flat; 6 % look alike"
std::string puzzle_check_summary(double flat_share, double look_alike_share);

// One line per slot with a photo, worst print resolution first.
std::string print_resolution_lines(const Layout& layout, const Project& project);

void print_usage(std::FILE* to);

// One command's usage and what it does; the whole usage for a name it does not know.
void print_command_usage(std::string_view command, std::FILE* to);

// Prints the problem and the usage text (the command's own, when one is
// named) on standard error and answers 2.
int cli_usage_error(const std::string& problem, std::string_view command = {});

}  // namespace qb
