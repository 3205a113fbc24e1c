// Opens its one argument with the system link opener and prints "opened" or the error text. A
// program of its own, so that GLib meets it with the private folders its test gives it.

#include <cstdio>

#include "platform/link_opener.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const qm::Status opened = qm::platform::make_system_link_opener()->open(argv[1]);
    std::puts(opened.ok() ? "opened" : opened.error().message().c_str());
    return opened.ok() ? 0 : 1;
}
