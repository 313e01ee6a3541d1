#pragma once
// The facts that a road's reasons word, made for a package and a key file of the fixtures or of a
// test's folder, as an explanation makes them.

#include <memory>
#include <string>

#include "report/ExplainedVerification.h"
#include "report/KeyFileMends.h"
#include "report/KeyInspection.h"
#include "report/PackageInspection.h"
#include "report/RoadReasons.h"
#include "rpm/VerifyPolicy.h"

struct Explaining {
    Explaining(const std::string& packagePath, const std::string& keyPath, const VerifyPolicy& policy)
        : package(packagePath), key(keyPath), mends(key, policy, [] { return std::string("SIGNER"); }),
          verification(packagePath, keyPath, policy, key), facts{package, key, policy, mends.Trusted(), verification},
          reasons(RoadReasons::For(facts)) {}

    PackageInspection package;
    const KeyInspection key;
    const KeyFileMends mends;
    ExplainedVerification verification;
    const ExplanationFacts facts;
    const std::unique_ptr<RoadReasons> reasons;
};
