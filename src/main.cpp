// Process entry: make sure descriptors 0 to 2 are open and SIGPIPE is ignored, then start the shell.
#include "shell/run.hpp"

int main(int argc, char** argv) {
  quorval::shell::prepare_process();
  quorval::shell::run(argc, argv);
}
