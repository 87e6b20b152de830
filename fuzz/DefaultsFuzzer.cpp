// The defaults file as mev reads it at every start (json::parseObject), then the settings taken
// from it. Whatever the file holds, reading gives an object with no value deeper than the
// limit, keeps exactly the members shallow enough, and what is written back reads the same.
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
    void setObject(const nlohmann::json&, const std::string&) override {}

private:
    const nlohmann::json& values_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = mev::json::parseObject(text);
    // The parser that builds everything does not recurse; only its result is never copied or
    // compared where it may be deep.
    const auto whole = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    check(read.has_value() == whole.is_object(), "read exactly when the file holds an object");
    if (!read) return 0;

    check(read->is_object(), "an object is read");
    check(mev::json::depthWithin(*read, mev::json::kMaxDepth), "nothing deeper than the limit");
    std::size_t shallow = 0;
    for (const auto& [key, member] : whole.items()) {
        const auto kept = read->find(key);
        if (mev::json::depthWithin(member, mev::json::kMaxDepth - 1)) {
            ++shallow;
            check(kept != read->end() && *kept == member, "a shallow member is kept as it is");
        } else {
            check(kept == read->end(), "a deep member reads as absent");
        }
    }
    check(read->size() == shallow, "only the file's members are read");

    const auto again = mev::json::parseObject(read->dump(2));
    check(again.has_value() && *again == *read, "what is written back reads the same");

    StoredDefaults defaults(*read);
    const auto settings = mev::MevSettings::load(defaults);
    check(mev::MevSettings::validated(settings.dictionary()).has_value(),
          "the settings read are valid");
    return 0;
}
