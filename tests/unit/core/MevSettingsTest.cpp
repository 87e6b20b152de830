// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MevSettings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/DefaultsKeys.hpp"
#include "core/Json.hpp"
#include "tests/fake/FakeSystem.hpp"

namespace mev {
namespace {

using nlohmann::json;

// Each validation test edits one thing in this dictionary. Built from a default-constructed
// record, it is accepted as it stands (the "unchanged" case), so a rejection comes from the edit
// alone.
json validDictionary() {
    return MevSettings{}.dictionary();
}

TEST(Settings, DefaultsAreTheDocumentedOnes) {
    const MevSettings s;
    EXPECT_TRUE(s.soundsEnabled);
    EXPECT_DOUBLE_EQ(s.volume, 0.6);
    EXPECT_TRUE(s.notificationsEnabled);
    EXPECT_TRUE(s.showMessagePreview);
    EXPECT_TRUE(s.backgroundEnabled);
    const std::map<std::string, std::string> sounds{{"message", "pebble"},
                                                    {"sent", "lift"},
                                                    {"file", "parcel"},
                                                    {"error", "ember"},
                                                    {"reconnected", "harbor"}};
    EXPECT_EQ(s.sounds, sounds);
    // Six sounds serve five events: "silent" may be chosen, but no event has it by default.
    EXPECT_EQ(MevSettings::soundIDs().size(), 6u);
    EXPECT_TRUE(MevSettings::soundIDs().contains("silent"));
    EXPECT_EQ(MevSettings::eventIDs().size(), 5u);
}

TEST(Settings, DictionaryHasExactlySixTypedEntries) {
    const json d = validDictionary();
    // The count catches an added key. A missing one makes at() throw below, which also fails the
    // test.
    ASSERT_EQ(d.size(), 6u);
    EXPECT_TRUE(d.at("soundsEnabled").is_boolean());
    EXPECT_TRUE(d.at("volume").is_number_float());
    EXPECT_TRUE(d.at("notificationsEnabled").is_boolean());
    EXPECT_TRUE(d.at("showMessagePreview").is_boolean());
    EXPECT_TRUE(d.at("backgroundEnabled").is_boolean());
    EXPECT_EQ(d.at("sounds").at("reconnected"), "harbor");
}

// The label serves both as failure message and as test name. Two labels must therefore still
// differ once everything but letters and digits has become an underscore.
struct Change {
    const char* label;
    std::function<void(json&)> edit;
    bool accepted;
};

class SettingsValidation : public ::testing::TestWithParam<Change> {};

// One bad entry must cost the whole dictionary: the result is no value, not a record with that
// entry replaced by its default.
TEST_P(SettingsValidation, AcceptsOrRejectsWhole) {
    json d = validDictionary();
    GetParam().edit(d);
    EXPECT_EQ(MevSettings::validated(d).has_value(), GetParam().accepted) << GetParam().label;
}

// Both constants sit at namespace scope because the table's lambdas capture nothing and could not
// use a local variable.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Both ends of the volume range count as inside. A number type is not interchangeable with a
// boolean: integer 1 is a volume but not a flag, and true is not a volume. An unknown top-level
// key is ignored, while an unknown event inside "sounds" is refused. Even an ignored key spoils
// the whole if it holds a non-finite number or invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Dictionaries, SettingsValidation,
    ::testing::Values(
        Change{"unchanged", [](json&) {}, true},
        Change{"volume 0", [](json& d) { d["volume"] = 0.0; }, true},
        Change{"volume 1", [](json& d) { d["volume"] = 1.0; }, true},
        Change{"volume integer 1", [](json& d) { d["volume"] = 1; }, true},
        Change{"volume -0.01", [](json& d) { d["volume"] = -0.01; }, false},
        Change{"volume 1.01", [](json& d) { d["volume"] = 1.01; }, false},
        Change{"volume NaN", [](json& d) { d["volume"] = kNaN; }, false},
        Change{"volume infinite", [](json& d) { d["volume"] = kInf; }, false},
        Change{"volume missing", [](json& d) { d.erase("volume"); }, false},
        Change{"volume null", [](json& d) { d["volume"] = nullptr; }, false},
        Change{"volume string", [](json& d) { d["volume"] = "0.5"; }, false},
        Change{"volume boolean", [](json& d) { d["volume"] = true; }, false},
        Change{"flag as number", [](json& d) { d["soundsEnabled"] = 1; }, false},
        Change{"flag missing", [](json& d) { d.erase("backgroundEnabled"); }, false},
        Change{"flag null", [](json& d) { d["showMessagePreview"] = nullptr; }, false},
        Change{"sounds without reconnected", [](json& d) { d["sounds"].erase("reconnected"); },
               false},
        Change{"sounds with an extra event", [](json& d) { d["sounds"]["typing"] = "pebble"; },
               false},
        Change{"unknown sound", [](json& d) { d["sounds"]["sent"] = "bell"; }, false},
        Change{"sound not a string", [](json& d) { d["sounds"]["sent"] = 3; }, false},
        Change{"sounds not an object", [](json& d) { d["sounds"] = json::array(); }, false},
        Change{"all silent",
               [](json& d) {
                   // The binding refers to the element itself, so assigning to sound changes d.
                   for (auto& [event, sound] : d["sounds"].items()) sound = "silent";
               },
               true},
        Change{"extra top-level key", [](json& d) { d["notificationPermission"] = "authorized"; },
               true},
        Change{"non-finite number in an ignored key",
               [](json& d) { d["extra"] = json::array({kInf}); }, false},
        Change{"invalid UTF-8 in an ignored key", [](json& d) { d["extra"] = "\xff"; }, false}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so "volume -0.01"
        // becomes "volume__0_01".
        std::string name;
        // isalnum is undefined for a negative char, hence the cast to unsigned char in the loop.
        for (char ch : std::string(info.param.label))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(Settings, ValidatedRejectsWhatIsNotADictionary) {
    // An array, a string and null must each come back as no value; an exception would fail the
    // test too.
    EXPECT_FALSE(MevSettings::validated(json::array()));
    EXPECT_FALSE(MevSettings::validated("settings"));
    EXPECT_FALSE(MevSettings::validated(nullptr));
}

TEST(Settings, IntegerVolumeBecomesADouble) {
    json d = validDictionary();
    d["volume"] = 1;
    const auto s = MevSettings::validated(d);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->volume, 1.0);
    // Written out again, the volume is a float, as the dictionary's typed entries require,
    // although it came in as an integer.
    EXPECT_TRUE(s->dictionary().at("volume").is_number_float());
}

TEST(Settings, SaveThenLoadGivesAnEqualRecord) {
    fake::FakeDefaults defaults;
    MevSettings s;
    // Each value set here differs from its default, so losing one on the way out or back would
    // show.
    s.soundsEnabled = false;
    s.volume = 0.25;
    s.showMessagePreview = false;
    s.sounds["error"] = "silent";
    s.save(defaults);
    EXPECT_EQ(defaults.values.at(kSettingsKey), s.dictionary());
    EXPECT_EQ(MevSettings::load(defaults), s);
    // Without this, an equality that held for any two records would pass the line above.
    EXPECT_NE(MevSettings::load(defaults), MevSettings{});
}

TEST(Settings, LoadFallsBackToDefaultsAndLeavesTheStoreAlone) {
    // In turn: a string, an array, an object whose volume is out of range and whose other keys are
    // missing, and a bare number.
    const json stored[] = {"a string", json::array(), json{{"volume", 2.0}}, 42};
    for (const auto& value : stored) {
        fake::FakeDefaults defaults;
        defaults.values[kSettingsKey] = value;
        EXPECT_EQ(MevSettings::load(defaults), MevSettings{}) << value.dump();
        // An unusable value stays in the store as it was; falling back does not write the defaults
        // over it.
        EXPECT_EQ(defaults.writes, 0);
        EXPECT_EQ(defaults.values.at(kSettingsKey), value);
    }
    fake::FakeDefaults empty;
    EXPECT_EQ(MevSettings::load(empty), MevSettings{});
    EXPECT_TRUE(empty.values.empty());
}

TEST(Settings, EqualityComparesEveryMember) {
    MevSettings a, b;
    EXPECT_EQ(a, b);
    // A difference of 1e-7 counts, so volumes are not compared with a looser tolerance.
    b.volume = 0.6000001;
    EXPECT_NE(a, b);
    // Copying a again undoes the previous edit, so the next inequality rests on one member.
    b = a;
    b.sounds["file"] = "lift";
    EXPECT_NE(a, b);
    b = a;
    b.backgroundEnabled = false;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace mev

namespace mev {
namespace {

// nested(2) is "[[]]". The limit equals the depth, so parsing succeeds and the optional may be
// dereferenced. As that optional is a temporary, its value is moved out; copying it would recurse
// once for each level.
nlohmann::json nested(std::size_t levels) {
    return *::mev::json::parse(std::string(levels, '[') + std::string(levels, ']'), levels);
}

TEST(Settings, DeeplyNestedIgnoredKeysAreRefusedWithoutExhaustingTheStack) {
    json d = validDictionary();
    d["extra"] = nested(10);
    EXPECT_TRUE(MevSettings::validated(d)) << "moderate nesting in an ignored key is harmless";
    // The depth is far beyond what one stack frame per level could bear, so the check has to
    // refuse it without descending recursively.
    d["extra"] = nested(200'000);
    EXPECT_FALSE(MevSettings::validated(d));
}

TEST(JsonHelpers, DepthAndFinitenessWalkWithoutRecursion) {
    const json deep = nested(200'000);
    EXPECT_TRUE(::mev::json::allFinite(deep));
    // The outermost value is level 1: a lone 5 fits a limit of 1, an array within an array does
    // not, and 200,000 arrays fit a limit of exactly 200,000.
    EXPECT_FALSE(::mev::json::depthWithin(deep, 64));
    EXPECT_TRUE(::mev::json::depthWithin(deep, 200'000));
    EXPECT_TRUE(::mev::json::depthWithin(json(5), 1));
    EXPECT_FALSE(::mev::json::depthWithin(json::array({json::array()}), 1));
}

}  // namespace
}  // namespace mev

namespace mev {
namespace {

TEST(JsonHelpers, ParsingBuildsNothingDeeperThanTheLimit) {
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    EXPECT_FALSE(::mev::json::parse(deep));
    EXPECT_FALSE(::mev::json::parse("{\"a\": 1, \"b\": " + deep + "}"));
    // With no limit given, 64 levels pass and 65 do not.
    EXPECT_TRUE(::mev::json::parse(std::string(64, '[') + std::string(64, ']')));
    EXPECT_FALSE(::mev::json::parse(std::string(65, '[') + std::string(65, ']')));
    // A number takes a level of its own: in "[[1]]" the 1 is at level 3, while "[[]]" ends at
    // level 2.
    EXPECT_EQ(::mev::json::parse("[[1]]", 2), std::nullopt);
    EXPECT_EQ(::mev::json::parse("[[]]", 2), json::array({json::array()}));

    // An object keeps the members that are shallow enough, whatever their order.
    const auto object =
        ::mev::json::parseObject("{\"b\": " + deep + ", \"a\": [1], \"c\": {\"d\": " + deep +
                                 "}, \"e\": [[]], \"f\": " + deep + "}");
    ASSERT_TRUE(object);
    // The members b and f are too deep themselves, and c goes whole because of what it holds.
    EXPECT_EQ(*object, (json{{"a", {1}}, {"e", json::array({json::array()})}}));
    // The object is level 1. In a the number would be at level 4, past the limit of 3; in b it is
    // at level 3 and stays.
    EXPECT_EQ(::mev::json::parseObject("{\"a\": [[1]], \"b\": [1], \"c\": 2}", 3),
              (json{{"b", {1}}, {"c", 2}}));
    EXPECT_FALSE(::mev::json::parseObject("[1]"));
    // Skipping a deep member does not excuse bad syntax: the closing brace is missing, so there is
    // no object at all.
    EXPECT_FALSE(::mev::json::parseObject("{\"a\": " + deep));
}

}  // namespace
}  // namespace mev
