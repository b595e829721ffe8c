#include "report/report.hpp"

#include <mutex>

#include "platform/platform.hpp"
#include "runner/capture.hpp"

namespace runner {

namespace {

// Standard output without a terminal: bytes only, colour requests are
// declined so that no control codes ever reach a file or a pipe. Each write
// holds the process-wide standard-output lock, like every other writer of the
// real stream, so the failure hook can keep the console to itself.
class PlainStdoutSink final : public ReportSink {
public:
    IoStatus write_all(std::string_view bytes) override {
        std::lock_guard<std::recursive_mutex> guard(stdout_lock());
        return platform::write_stdout(bytes);
    }
    IoStatus flush() override {
        std::lock_guard<std::recursive_mutex> guard(stdout_lock());
        return platform::flush_stdout();
    }
    bool is_terminal() const override { return false; }
    IoResult<bool> set_foreground(std::uint32_t /*colour*/) override { return false; }
    IoResult<bool> reset_colours() override { return false; }
};

}  // namespace

std::unique_ptr<ReportSink> make_plain_stdout_sink() { return std::make_unique<PlainStdoutSink>(); }

}  // namespace runner
