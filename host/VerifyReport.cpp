/*
 * Turns verdicts on packages into results and writes them to a stream as text or JSON.
 * ExplainedResult and NotVerifiedResult build a result, and VerifyReport::Add counts it, collects
 * its recipe, then either prints it or stores its JSON form. Finish comes after the last Add,
 * because the summary, the recipes and the JSON object draw on what Add gathered.
 */
#include "VerifyReport.h"

#include "CommandLine.h"
#include "report/VerdictExplanation.h"
#include "rpm/VerifyPolicy.h"

#include <algorithm>

namespace host {
namespace {

using nlohmann::json;

// Texts from packages and sessions need not be UTF-8: such bytes are replaced in the JSON output.
void PrintJson(std::FILE* out, const json& document) {
    // An indent of -1 keeps the document on one line. With the library's default error handler,
    // dump would throw on a byte that is not UTF-8.
    const std::string text = document.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

bool Holds(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// Without an accepting alternative the explanation's own reason is the full text and the recipe
// stays empty. Otherwise brief and full are the same sentence, and the fixes move to the recipe,
// so Finish can print them apart from the package lines.
WordedReason WordReason(const VerdictExplanation& explanation, const VerifyPolicy& policy, bool inSession) {
    const VerdictExplanation::Parts& parts = explanation._Parts;
    // The null test also guards the dereference of _Alternative below.
    if (!parts._AlternativeAccepts || policy._Alternative == nullptr) {
        return {parts._Problems, explanation._Reason, {}};
    }
    const std::string other(policy._Alternative->_Name);
    const std::string way = inSession ? "SIGNING_POLICY=" + other + " in the session" : "`--policy " + other + "`";
    const std::string refused =
        "refused by the " + std::string(policy._Name) + " policy: " + parts._Problems + "; " + way + " accepts it";
    return {refused, refused, parts._Fixes};
}

VerifyResult ExplainedResult(const std::string& package, int status, const std::string& message,
                             const VerdictExplanation& explanation, const VerifyPolicy& policy) {
    VerifyResult result;
    result.package = package;
    result.status = status;
    result.message = message;
    result.reason = WordReason(explanation, policy, false);
    result.signerKeyID = explanation._SignerKeyID;
    result.trustedKeyIDs = explanation._TrustedKeyIDs;
    // A signature that names a key the policy does not find in the key file is not a broken one:
    // the engine's status stays, the name tells them apart.
    const bool unknownKey = status == 2 && !result.signerKeyID.empty() && !Holds(result.trustedKeyIDs, result.signerKeyID);
    result.statusName = unknownKey ? "unknown_key" : StatusName(status);
    // Only the brief form changes: the full reason and the recipe stay as WordReason gave them, so
    // verbose text and JSON still carry the whole explanation.
    if (unknownKey) result.reason.brief = "key ID " + result.signerKeyID + ", not in the key file";
    return result;
}

// The status stays unset, which ResultText and ResultJson tell apart from a status of 0.
VerifyResult NotVerifiedResult(const std::string& package, const std::string& reason) {
    VerifyResult result;
    result.package = package;
    result.statusName = "not_verified";
    result.reason = {reason, reason, {}};
    return result;
}

std::string ResultText(const VerifyResult& result, bool verbose) {
    std::string line = result.package + ": " + result.statusName;
    if (result.statusName == "signed") {
        line += " (key ID " + (result.signerKeyID.empty() ? std::string("none named") : result.signerKeyID) + ")";
    } else if (result.statusName == "unknown_key") {
        line += " (" + result.reason.brief + ")";
    } else if (!result.reason.brief.empty()) {
        line += ": " + result.reason.brief;
    }
    line += "\n";
    if (verbose) {
        // Tests whether a status is present, not its value: a status of 0 still prints its
        // message.
        if (result.status) line += "    message: " + result.message + "\n";
        line += "    reason: " + result.reason.full + "\n";
    }
    return line;
}

json ResultJson(const VerifyResult& result) {
    // An absent status or signer becomes null, so the keys are the same in each result.
    return {{"package", result.package},
            {"status", result.status ? json(*result.status) : json(nullptr)},
            {"status_name", result.statusName},
            {"message", result.message},
            {"reason", result.reason.full},
            {"signer_key_id", result.signerKeyID.empty() ? json(nullptr) : json(result.signerKeyID)},
            {"trusted_key_ids", result.trustedKeyIDs}};
}

VerifyReport::VerifyReport(const std::string& policy, const std::string& key, VerifyShowing showing, std::FILE* out)
    : _Policy(policy), _Key(key), _Showing(showing), _Out(out) {}

void VerifyReport::Add(VerifyResult result) {
    _Summary.Count(result.statusName);
    // A reference into result, which must therefore stay unmoved until the recipe is copied.
    const std::string& recipe = result.reason.recipe;
    // Recipes keep the order of first appearance: adding A, B, A leaves A, B.
    if (!recipe.empty() && !Holds(_Recipes, recipe)) _Recipes.push_back(recipe);
    if (_Showing.json) {
        _Results.push_back(ResultJson(result));
    } else if (Shows(result)) {
        std::fputs(ResultText(result, _Showing.verbose).c_str(), _Out);
    }
}

bool VerifyReport::Shows(const VerifyResult& result) const {
    // False in JSON mode too, as Add then writes nothing to the stream.
    return !_Showing.json && !(_Showing.quiet && result.statusName == "signed");
}

void VerifyReport::Finish() {
    if (_Showing.json) {
        json counts = {{"packages", _Summary.Packages()}};
        for (const auto& [name, count] : _Summary.Counts()) counts[name] = count;
        PrintJson(_Out, {{"policy", _Policy}, {"key", _Key}, {"results", _Results}, {"summary", counts},
                         {"recipes", _Recipes}});
        return;
    }
    // A lone package's line already says it all, but under quiet that line may have been left out,
    // so the summary is printed even for one.
    if (_Summary.Packages() > 1 || _Showing.quiet) std::fprintf(_Out, "\n%s\n", _Summary.Line().c_str());
    for (const std::string& recipe : _Recipes) {
        std::fprintf(_Out, "\nto satisfy the %s policy instead: %s\n", _Policy.c_str(), recipe.c_str());
    }
}

// Rests on the counts from Add alone, so it does not depend on Finish.
int VerifyReport::ExitStatus() const { return _Summary.AllSigned() ? 0 : 1; }

}  // namespace host
