// Delete and modify: the roll number asked, the forms of a modify typed before the locked pass
// without the lock, and one place that tells how the pass ended.
#include "menu/rewrite.hpp"

#include <cstdint>
#include <string>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "menu/dropped_piece.hpp"
#include "menu/entry_form.hpp"
#include "menu/waiting_notice.hpp"
#include "output/output.hpp"
#include "store/data_file.hpp"
#include "store/rewrite_pass.hpp"

namespace menu {
namespace {

void showFailure(const store::RewriteFailure& failure, std::int32_t wanted) {
    if (failure.unknown)
        output::showFileFailure(failure.action, failure.file, failure.err,
                                std::string("; ") + store::kDataFile +
                                    " may have been changed: look at the records of roll no " +
                                    std::to_string(wanted) + " before trying again");
    else
        output::showFileFailure(failure.action, failure.file, failure.err,
                                std::string("; ") + store::kDataFile + " is unchanged");
}

// Tells that temp.dat is no copy of what the pass left, after the pass's own outcome: it
// stopped nothing, as nothing reads it.
void showScratchFailure(const store::PassResult& result) {
    if (!result.scratchFailure) return;
    output::showFileFailure("write", store::kTempFile, *result.scratchFailure,
                            result.matched == 0
                                ? std::string("; it is only a copy that nothing reads")
                                : std::string("; it is only a copy that nothing reads: ") +
                                      store::kDataFile + " is changed all the same");
}

// Runs the locked pass of a plan and tells how it ended.
void runPass(store::Plan& plan) {
    store::PassResult result;
    if (auto failure = rewritePass(plan, result, waitingNotice())) {
        showFailure(*failure, plan.wanted);
    } else if (result.changedMeanwhile) {
        output::showAsIs("\nthe records of roll no ");
        output::showAsIs(std::to_string(plan.wanted));
        output::showAsIs(" were changed by another session meanwhile; nothing was changed");
    } else if (result.matched == 0) {
        output::showLine("Sorry No Record Found\n");
        showScratchFailure(result);
    } else {
        showDroppedPiece(result.dropped);
        if (result.folderSyncError != 0)
            output::showNotDurable(std::string(store::kDataFile) + " is changed", store::kDataFile,
                                   result.folderSyncError);
        showScratchFailure(result);
    }
}

} // namespace

void del() {
    store::Plan plan;
    plan.wanted = console::askNumber(
        console::in(), "\nEnter student roll no you want to Delete:", console::Prompt::asIs);
    runPass(plan);
}

void modify() {
    store::Plan plan;
    plan.kind = store::Plan::Kind::replace;
    plan.wanted = console::askNumber(
        console::in(), "\nEnter student roll no you want to Modify:", console::Prompt::asIs);
    // The forms are typed with no file open and no lock held, so that nobody else waits for
    // a person typing; the locked pass then stores them only if their records are unchanged.
    if (auto failure = store::recordsToRetype(plan)) {
        showFailure(*failure, plan.wanted);
        return;
    }
    if (plan.count == 0) plan.kind = store::Plan::Kind::keep;
    for (std::size_t i = 0; i < plan.count; ++i) {
        store::studentRecord rec;
        fillRecord(rec, "enter roll no for record");
        store::encode(rec, plan.retyped.emplace_back().data());
    }
    runPass(plan);
}

} // namespace menu
