// The shell as it starts in the product, except for its file dialog, which answers every open at once with
// the file named by QUORVAL_BENCH_PICK: so a pick can be timed from the dialog's answer to the page holding
// the file, with no user in between. measure_pick.py runs it.
#include <cstdlib>
#include <memory>
#include <optional>

#include "shell/assembly.hpp"
#include "shell/run.hpp"

namespace {

class InstantFileDialogs final : public quorval::platform::FileDialogs {
 public:
  explicit InstantFileDialogs(std::string path) : path_(std::move(path)) {}
  void open(const quorval::platform::OpenDialogRequest&,
            quorval::Completion<quorval::platform::OpenDialogAnswer> done) override {
    done(std::vector<std::string>{path_});
  }
  void save(const quorval::platform::SaveDialogRequest&,
            quorval::Completion<quorval::platform::SaveDialogAnswer> done) override {
    done(std::optional<std::string>());
  }

 private:
  std::string path_;
};

}  // namespace

int main() {
  quorval::shell::prepare_process();
  const char* path = std::getenv("QUORVAL_BENCH_PICK");
  auto components = quorval::shell::desktop_components();
  components.file_dialogs = std::make_shared<InstantFileDialogs>(path ? path : "");
  quorval::shell::run_with_context(quorval::shell::build_context, std::move(components));
}
