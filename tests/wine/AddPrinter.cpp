// zeplpd_add_printer NAME UNIX-PATH: adds a printer of the spooler under Wine whose port is the
// Unix file UNIX-PATH, for tests/wine/blackbox.py. Exit status 0 when it was added.
#include <cstdio>

#include "platform/System.h"
#include "tests/common/win32/WinePrinter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zeplpd_add_printer NAME UNIX-PATH\n");
        return 2;
    }
    if (!testsupport::AddWinePrinter(argv[1], argv[2])) {
        std::fprintf(stderr, "cannot add printer %s: error %d\n", argv[1], platform::LastError());
        return 1;
    }
    return 0;
}
