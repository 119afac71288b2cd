// Delete and modify: the roll number asked, the forms of a modify typed before the locked pass
// without the lock, and one place that tells how the pass ended.
#include "menu/rewrite.hpp"

#include <cstdint>
#include <string>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "menu/dropped_piece.hpp"
#include "menu/entry_form.hpp"
#include "output/output.hpp"
#include "store/data_file.hpp"
#include "store/rewrite_pass.hpp"

namespace records {
namespace {

void showFailure(const RewriteFailure& failure, std::int32_t wanted) {
    if (failure.unknown)
        console::showFileFailure(failure.action, failure.file, failure.err,
                                 std::string("; ") + kDataFile +
                                     " may have been changed: look at the records of roll no " +
                                     std::to_string(wanted) + " before trying again");
    else
        console::showFileFailure(failure.action, failure.file, failure.err,
                                 std::string("; ") + kDataFile + " is unchanged");
}

// Runs the locked pass of a plan and tells how it ended.
void runPass(Plan& plan) {
    PassResult result;
    if (auto failure = rewritePass(plan, result, [] { console::showWaiting(kDataFile); })) {
        showFailure(*failure, plan.wanted);
    } else if (result.changedMeanwhile) {
        console::showAsIs("\nthe records of roll no ");
        console::showAsIs(std::to_string(plan.wanted));
        console::showAsIs(" were changed by another session meanwhile; nothing was changed");
    } else if (result.matched == 0) {
        console::showLine("Sorry No Record Found\n");
    } else {
        showDroppedPiece(result.dropped);
        if (result.folderSyncError != 0)
            console::showNotDurable(std::string(kDataFile) + " is changed", kDataFile,
                                    result.folderSyncError);
    }
}

} // namespace

void del() {
    Plan plan;
    plan.wanted = console::askNumber(
        console::in(), "\nEnter student roll no you want to Delete:", console::Prompt::asIs);
    runPass(plan);
}

void modify() {
    Plan plan;
    plan.kind = Plan::Kind::replace;
    plan.wanted = console::askNumber(
        console::in(), "\nEnter student roll no you want to Modify:", console::Prompt::asIs);
    // The forms are typed with no file open and no lock held, so that nobody else waits for
    // a person typing; the locked pass then stores them only if their records are unchanged.
    if (auto failure = recordsToRetype(plan)) {
        showFailure(*failure, plan.wanted);
        return;
    }
    if (plan.count == 0) plan.kind = Plan::Kind::keep;
    for (std::size_t i = 0; i < plan.count; ++i) {
        studentRecord rec;
        fillRecord(rec, "enter roll no for record");
        encode(rec, plan.retyped.emplace_back().data());
    }
    runPass(plan);
}

} // namespace records
