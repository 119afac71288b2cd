// The output buffer, the decimal and fixed-point notations, and the standard output's instance.
#include "output/output.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "output/decimal.hpp"
#include "platform/file.hpp"

namespace output {

void Output::text(std::string_view s) {
    while (!s.empty()) {
        ensureSpace(1);
        std::size_t take = std::min(s.size(), kSize - used_);
        std::memcpy(buf_ + used_, s.data(), take);
        used_ += take;
        s.remove_prefix(take);
    }
}

void Output::integer(std::int32_t value) {
    commit(putInt(claim(kIntScribble), value));
}

void Output::fixed6(double value) {
    // Whole values, which every computed average is, take the quick path; any other value
    // read from a file is left to the C library's own "%2f".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 2147483648.0 &&
        !(value == 0.0 && std::signbit(value))) {
        integer(static_cast<std::int32_t>(value));
        text(".000000");
        return;
    }
    // Every stored average is a float widened to double: at most a sign, the digits of the
    // largest float, a point and six decimals.
    char formatted[1 + std::numeric_limits<float>::max_exponent10 + 1 + 1 + 6 + 1];
    int n = std::snprintf(formatted, sizeof formatted, "%2f", value);
    if (n > 0)
        text(std::string_view(formatted,
                              std::min(sizeof formatted - 1, static_cast<std::size_t>(n))));
}

void Output::bulk(std::string_view s) {
    if (s.size() < kSize / 4) {
        text(s);
        return;
    }
    flush();
    if (sink_) sink_(s.data(), s.size());
}

void Output::flush() {
    if (used_ == 0) return;
    if (sink_) sink_(buf_, used_);
    used_ = 0;
}

std::string fileFailureText(std::string_view action, std::string_view file, int err) {
    std::string text = "cannot ";
    text.append(action).append(" ").append(file).append(": ");
    return text.append(platform::errorText(err));
}

std::string notDurableText(std::string_view what, std::string_view file, int err) {
    std::string text(what);
    text.append(", but the folder of ").append(file).append(" could not be synced (");
    return text.append(platform::errorText(err)).append("): it may not survive a power cut");
}

std::string waitingText(std::string_view file, std::string_view holder) {
    std::string text = "another session is changing ";
    text.append(file);
    if (!holder.empty()) text.append(" (").append(holder).append(")");
    return text;
}

void showFileFailure(std::string_view action, std::string_view file, int err,
                     std::string_view consequence) {
    showAsIs("\n");
    showAsIs(fileFailureText(action, file, err));
    showAsIs(consequence);
}

void showNotDurable(std::string_view what, std::string_view file, int err) {
    showAsIs("\n");
    showAsIs(notDurableText(what, file, err));
}

void showWaiting(std::string_view file, std::string_view holder) {
    showAsIs("\n");
    showAsIs(waitingText(file, holder));
    showAsIs("; waiting until it is done (Ctrl-C gives up and changes nothing)");
    out().flush();
}

namespace {
int gOutputError = 0;
} // namespace

int outputError() {
    return gOutputError;
}

Output& out() {
    // A failed write is kept for the end of the program, which tells it on the standard error.
    static Output instance([](const char* data, std::size_t n) {
        if (gOutputError == 0 && !platform::writeStandardOutput(data, n))
            gOutputError = errno != 0 ? errno : EIO;
    });
    return instance;
}

} // namespace output
