// The texts of the service's event ids: on Windows the event source's message file gives an
// event its text; here the same texts, made from the same message source at build time.
#include "platform/posix/EventText.h"

#include <string_view>

namespace platform {

namespace {

struct EventMessage {
    uint32_t id;
    const char* pszText;
};

constexpr EventMessage kMessages[] = {
#include "EventMessages.inc"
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

std::string_view StringAt(int nStrings, const char* const* strings, int index) {
    if (index >= nStrings || strings[index] == nullptr) {
        return {};
    }
    return WithoutLineEnd(strings[index]);
}

// The message with %1 to %9 replaced by the strings; an insert with no string stays as written,
// as the Event Viewer shows it.
std::string Inserted(std::string_view message, int nStrings, const char* const* strings) {
    std::string text;
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '%' && i + 1 < message.size() && message[i + 1] >= '1' && message[i + 1] <= '9') {
            const int index = message[i + 1] - '1';
            if (index < nStrings) {
                text += StringAt(nStrings, strings, index);
                ++i;
                continue;
            }
        }
        text += c;
    }
    return text;
}

// An id without a message: its strings, so that nothing reported is lost.
std::string Listed(int nStrings, const char* const* strings) {
    std::string text;
    for (int i = 0; i < nStrings; ++i) {
        text += i == 0 ? "" : ", ";
        text += StringAt(nStrings, strings, i);
    }
    return text;
}

}  // namespace

std::string EventText(uint32_t id, int nStrings, const char* const* strings) {
    const char* pszMessage = MessageOf(id);
    std::string text =
        pszMessage != nullptr ? Inserted(pszMessage, nStrings, strings) : Listed(nStrings, strings);
    if (!text.empty()) {
        text += ' ';
    }
    return text + "(event " + std::to_string(id) + ")";
}

}  // namespace platform
