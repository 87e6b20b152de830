// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/Receipt.hpp"

#include "core/Json.hpp"
#include "core/Text.hpp"

namespace mev {
namespace {

// Turns the JSON of a feed event into the texts a user sees, and those into the notice for the
// page. read() checks the required members, builds the full body and applies the preview switch
// last, so with previews off neither the name nor the text reaches title or body.
constexpr std::size_t kTitleCharacters = 80;
constexpr std::size_t kBodyCharacters = 200;

constexpr const char* kPlainTitle = "mev";
constexpr const char* kPlainMessageBody = "Новое сообщение";
constexpr const char* kPlainFileBody = "Вам прислали файл";
constexpr const char* kFilePrefix = "Файл: ";
constexpr const char* kUnnamedFile = "вложение";

}  // namespace

std::optional<ReceivedEvent> ReceivedEvent::read(const nlohmann::json& event, bool preview) {
    if (!event.is_object()) return std::nullopt;
    const auto idMember = event.find("id");
    if (idMember == event.end()) return std::nullopt;
    const auto id = json::integer(*idMember);
    const std::string* room = json::stringMember(event, "room_id");
    const std::string* name = json::stringMember(event, "name");
    if (!id || !room || !name) return std::nullopt;

    const auto file = event.find("file");
    // A "file" member that is null or not an object leaves the event a message.
    const bool isFile = file != event.end() && file->is_object();
    std::string fullBody;
    if (isFile) {
        const std::string* fileName = json::stringMember(*file, "name");
        // A file without a string name gives "Файл: вложение".
        fullBody = std::string(kFilePrefix) + (fileName ? *fileName : kUnnamedFile);
    } else {
        const std::string* text = json::stringMember(event, "text");
        fullBody = text ? *text : kPlainMessageBody;
    }

    // The initializers follow the field order of the struct: id, room, kind, title, body.
    ReceivedEvent received{*id, *room, isFile ? "file" : "message", {}, {}};
    if (preview) {
        received.title = text::prefix(*name, kTitleCharacters);
        // The cut is made on the finished body, so the "Файл: " label counts toward the 200.
        received.body = text::prefix(fullBody, kBodyCharacters);
    } else {
        received.title = kPlainTitle;
        received.body = isFile ? kPlainFileBody : kPlainMessageBody;
    }
    return received;
}

nlohmann::json ReceivedEvent::notice() const {
    return {{"event", kind}, {"title", title}, {"body", body}, {"roomId", room}, {"messageId", id}};
}

}  // namespace mev
