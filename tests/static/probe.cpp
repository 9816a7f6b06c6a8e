// Calls functions that a static C library serves only through libraries
// it loads at run time.  Linked with the static program's options, it must
// not link, and the linker must name each of them.
#include <dlfcn.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>

int main(int argc, char** argv) {
    if (argc < 9) {
        return 0;
    }
    addrinfo* found = nullptr;
    return dlopen(argv[0], RTLD_NOW) != nullptr || getpwnam(argv[0]) != nullptr ||
           getgrnam(argv[0]) != nullptr || gethostbyname(argv[0]) != nullptr ||
           getaddrinfo(argv[0], nullptr, nullptr, &found) == 0;
}
