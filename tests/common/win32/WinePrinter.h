// Printers of the Windows spooler for tests under Wine, which carries them headless: the Wine
// PostScript driver, a port that is a Unix file, the RAW datatype.
#pragma once

#include <string>

namespace testsupport {

// Installs the driver (once per prefix) and adds the printer name whose port is the Unix file
// unixPort; false, with the system's error as last error, when either fails.
bool AddWinePrinter(const std::string& name, const std::string& unixPort);
// Deletes the printer name; false when it cannot be opened or deleted.
bool DeleteWinePrinter(const std::string& name);

}  // namespace testsupport
