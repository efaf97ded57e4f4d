// The settings-file parser and editor over any bytes: reading and writing back changes
// nothing, and a value set in any document reads back, also after a round trip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/common/RegistryFile.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    platform::RegistryFile document(bytes);
    // Bytes that make no sense as settings must come back too: without an edit, Serialize has to
    // return the input exactly.
    Require(document.Serialize() == bytes);

    std::vector<std::string> names;
    // The results are not checked; these two lookups only have to get through arbitrary input.
    document.ValueNames("SOFTWARE\\Zep\\ZepLPDServer\\Queue", names);
    document.KeyExists("SOFTWARE\\Zep\\ZepLPDServer");

    const char* key = "SOFTWARE\\Zep\\ZepLPDServer";
    // The directory contains quotes and ends in a backslash, so it reads back only if writer and
    // reader treat those characters alike. Neither edit may be rejected, whatever the document
    // held before.
    if (document.SetString(key, "Directory", "/var/spool/Zep \"x\"\\", false) ==
            platform::RegistryFile::EditResult::Rejected ||
        document.SetDword(key, "Port", 515) == platform::RegistryFile::EditResult::Rejected) {
        std::abort();
    }
    platform::RegistryFile reread(document.Serialize());
    for (const platform::RegistryFile* copy : {&document, &reread}) {
        // Set as Directory and Port but looked up as directory and PORT: value names must match
        // whatever their case.
        const platform::RegistryFile::Value* directory = copy->FindValue(key, "directory");
        const platform::RegistryFile::Value* port = copy->FindValue(key, "PORT");
        Require(directory != nullptr && directory->text == "/var/spool/Zep \"x\"\\");
        Require(port != nullptr && port->dword == 515);
    }
    Require(platform::RegistryFile(reread.Serialize()).Serialize() == reread.Serialize());
    return 0;
}
