// The messages of the service's event ids: on Windows the event source's message file gives
// an event its text; here this table does.
#include "platform/posix/EventText.h"

#include <string_view>

namespace platform {

namespace {

struct EventMessage {
    uint32_t id;
    const char* pszText;
};

constexpr EventMessage kMessages[] = {
    {100, "service installed"},
    {101, "service removed"},
    {102, "service removal failed"},
    {103, "service control handler could not be registered"},
    {104, "service failed to start"},
    {105, "service started"},
    {106, "service control request not handled"},
    {108, "service stop requested"},
    {109, "spool folder unusable"},
};

const char* MessageOf(uint32_t id) {
    for (const EventMessage& message : kMessages) {
        if (message.id == id) {
            return message.pszText;
        }
    }
    return nullptr;
}

std::string_view WithoutLineEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string EventText(uint32_t id, int nStrings, const char* const* strings) {
    const char* pszMessage = MessageOf(id);
    std::string text = pszMessage != nullptr ? pszMessage : "";
    for (int i = 0; i < nStrings; ++i) {
        text += i == 0 ? (text.empty() ? "" : ": ") : ", ";
        text += WithoutLineEnd(strings[i] != nullptr ? strings[i] : "");
    }
    if (!text.empty()) {
        text += ' ';
    }
    return text + "(event " + std::to_string(id) + ")";
}

}  // namespace platform
