/*
 * Wraps another sink so that each write_all is followed by a flush of that same sink; every other
 * call passes straight through. make_write_through_sink is the only way to build one.
 */
#include "report/sink.hpp"

#include <utility>

namespace runner {

namespace {

class WriteThroughSink final : public ReportSink {
public:
    explicit WriteThroughSink(std::unique_ptr<ReportSink> inner) : inner_(std::move(inner)) {}
    IoStatus write_all(std::string_view bytes) override {
        // A failed write returns its error at once, with no flush.
        RUNNER_TRY(inner_->write_all(bytes));
        return inner_->flush();
    }
    IoStatus flush() override { return inner_->flush(); }
    bool is_terminal() const override { return inner_->is_terminal(); }
    IoResult<bool> set_foreground(std::uint32_t colour) override { return inner_->set_foreground(colour); }
    IoResult<bool> reset_colours() override { return inner_->reset_colours(); }

private:
    std::unique_ptr<ReportSink> inner_;
};

}  // namespace

std::unique_ptr<ReportSink> make_write_through_sink(std::unique_ptr<ReportSink> sink) {
    return std::make_unique<WriteThroughSink>(std::move(sink));
}

}  // namespace runner
