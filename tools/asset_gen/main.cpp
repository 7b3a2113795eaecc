// quorval_asset_gen: compiles a front-end folder into the shell's asset table.
//   quorval_asset_gen --input DIR --output DIR --name NAME --function NAME [--depfile FILE] [--quality 0-11]
//                     [--jobs N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bundle.hpp"

namespace {

constexpr const char* kUsage =
    "usage: quorval_asset_gen --input DIR --output DIR --name NAME --function NAME [--depfile FILE]\n"
    "                         [--quality 0-11] [--jobs N]\n";

// Every failure prints one line prefixed with the program name on stderr, and main returns this 1
// as the exit status.
int fail(const std::string& text) {
  std::fprintf(stderr, "quorval_asset_gen: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  quorval::asset_gen::Options options;
  // Every option takes exactly one value, so arguments are read in pairs; a trailing lone
  // argument, even an unknown one, is reported as missing its value.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return fail(std::string("missing value after ") + argv[i] + "\n" + kUsage);
    std::string value = argv[++i];
    if (arg == "--input") options.input = value;
    else if (arg == "--output") options.output = value;
    else if (arg == "--name") options.name = value;
    else if (arg == "--function") options.function = value;
    else if (arg == "--depfile") options.depfile = value;
    else if (arg == "--quality") options.quality = std::atoi(value.c_str());
    else if (arg == "--jobs") options.jobs = static_cast<unsigned>(std::atoi(value.c_str()));
    else return fail(std::string("unknown option ") + std::string(arg) + "\n" + kUsage);
  }
  // depfile, quality and jobs have defaults; the other four must be given.
  if (options.input.empty() || options.output.empty() || options.name.empty() || options.function.empty())
    return fail(kUsage);
  if (options.quality < 0 || options.quality > 11) return fail("the quality must lie between 0 and 11");
  auto done = quorval::asset_gen::generate(options);
  if (!done) return fail(done.error_text());
  return 0;
}
