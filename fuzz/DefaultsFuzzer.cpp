// SPDX-License-Identifier: GPL-3.0-or-later
// The defaults file as mev reads it at every start (json::recoverObject), then the settings taken
// from it. Whatever the file holds, reading gives an object with no value deeper than the
// limit; a whole file keeps exactly its members shallow enough; a damaged one keeps only
// members exactly as they read on their own; and what is written back reads the same, whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/Defaults.hpp"
#include "core/Json.hpp"
#include "core/MevSettings.hpp"
#include "fuzz/Invariant.hpp"

using mev::fuzz::check;

namespace {

class StoredDefaults : public mev::Defaults {
public:
    explicit StoredDefaults(const nlohmann::json& values) : values_(values) {}
    std::optional<nlohmann::json> objectForKey(const std::string& key) const override {
        const auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return *found;
    }
    bool setObject(const nlohmann::json&, const std::string&, std::string*) override {
        return false;
    }

private:
    const nlohmann::json& values_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto recovered = mev::json::recoverObject(text);
    const nlohmann::json& read = recovered.object;
    check(read.is_object(), "an object is read, whatever the file holds");
    check(mev::json::depthWithin(read, mev::json::kMaxDepth), "nothing deeper than the limit");

    // The parser that builds everything does not recurse; only its result is never copied or
    // compared where it may be deep.
    const auto whole = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    const auto members = mev::json::parseObject(text);
    check(members.has_value() == whole.is_object(), "members read exactly for an object");
    if (members) {
        std::size_t shallow = 0;
        for (const auto& [key, member] : whole.items()) {
            const auto kept = members->find(key);
            if (mev::json::depthWithin(member, mev::json::kMaxDepth - 1)) {
                ++shallow;
                check(kept != members->end() && *kept == member,
                      "a shallow member is kept as it is");
            } else {
                check(kept == members->end(), "a deep member reads as absent");
            }
        }
        check(members->size() == shallow, "only the file's members are read");
        // Member by member or whole, a readable file reads the same.
        check(read == *members, "recovery keeps what an object's members hold");
        check(recovered.whole == (shallow == whole.size()),
              "whole exactly when nothing is left out");
    } else {
        check(!recovered.whole, "a file that is no object is damaged");
        // What is kept of a damaged file is what its members say, never something made up: in
        // a file without escapes, each kept key lies in the text as written.
        const bool escapes = text.find('\\') != std::string_view::npos;
        for (const auto& [key, member] : read.items()) {
            check(mev::json::depthWithin(member, mev::json::kMaxDepth - 1),
                  "a kept member is shallow");
            check(escapes || text.find("\"" + key + "\"") != std::string_view::npos,
                  "a kept key is in the file");
        }
    }

    const auto again = mev::json::recoverObject(read.dump(2));
    check(again.whole && again.object == read, "what is written back reads the same, whole");

    StoredDefaults defaults(read);
    const auto settings = mev::MevSettings::load(defaults);
    check(mev::MevSettings::validated(settings.dictionary()).has_value(),
          "the settings read are valid");
    return 0;
}
