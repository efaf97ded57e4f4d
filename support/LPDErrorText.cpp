// The system's text for the calling thread's last error, for use inside log lines.
#include <string>

#include "platform/System.h"
#include "support/LPDLog.h"

namespace {

// The system's text is read into 511 bytes; a text that does not fit counts as none.
constexpr size_t kMaxErrorTextLength = 510;

}  // namespace

std::string LPDErrorText() {
    const int nCode = platform::LastError();
    std::string text;
    if (!platform::SystemErrorText(nCode, text) || text.size() > kMaxErrorTextLength) {
        return "<unknown error>";
    }
    return text;
}
