/*
 * Holds the data of a session and the link from each session to the one that was active before it.
 * Constructing a session makes it the active one, and its destructor puts the previous one back if
 * it is still active itself. Product and component records point at environments that the session
 * owns, so those pointers last only as long as the session.
 */
#include "Session.h"

#include <stdexcept>
#include <utility>

namespace host {
namespace {
Session* activeSession = nullptr;
}

Session::Session() : previous_(activeSession) { activeSession = this; }

Session::~Session() {
    if (activeSession == this) activeSession = previous_;
}

Session* Session::Active() { return activeSession; }

// Assigns into the existing node, so a pointer that FindMap gave out earlier stays good and shows
// the new values.
void Session::SetMap(const std::string& name, Values values) { maps_[name].values = std::move(values); }

const env_t* Session::FindMap(const std::string& name) const {
    auto found = maps_.find(name);
    return found == maps_.end() ? nullptr : &found->second;
}

const env_t* Session::KeepEnvironment(Values values) {
    recordEnvironments_.push_back(env_t{std::move(values)});
    return &recordEnvironments_.back();
}

std::size_t Session::AddProduct(Values environment) {
    tsd.products_.push_back(product_t{KeepEnvironment(std::move(environment)), {}});
    return tsd.products_.size() - 1;
}

void Session::AddComponent(std::size_t product, ComponentRecord component) {
    if (product >= tsd.products_.size()) throw std::out_of_range("no product at that position");
    tsd.products_[product].components.push_back(component_t{std::move(component.name),
        std::move(component.package_dir), std::move(component.package_file),
        KeepEnvironment(std::move(component.environment))});
}

void Session::ThrowIfFailing(const std::string& key) const {
    // Until FailOnKey is called the optional is empty and equals no string, not even "".
    if (failingKey_ == key) throw HostOperationError("installer operation failed on " + key);
}

void Session::AppendLog(std::string line) {
    // The echo comes first, as the line is moved into log_ below.
    if (echo_ != nullptr) {
        std::fprintf(echo_, "%s\n", line.c_str());
        std::fflush(echo_);
    }
    log_.push_back(std::move(line));
}

}  // namespace host
