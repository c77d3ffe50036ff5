// The stand-in database service as a process, for peers that are not linked with the tests
// (the official client's conformance script). It listens on 127.0.0.1, prints
// "listening <port>" on one line, and runs until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "service.hpp"

int main(int argc, char** argv) {
    dbclient::standin::ServiceOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--module" && i + 1 < argc) {
            options.modules.push_back(argv[++i]);
        } else {
            std::cerr << "usage: dbclient-standin [--module NAME]...\n";
            return 2;
        }
    }
    auto service = dbclient::standin::Service::start(options);
    if (!service) {
        std::cerr << service.error() << "\n";
        return 1;
    }
    dbclient::standin::add_conformance_calls(**service);
    // A signed-in user of the online service's stub, for peers that need a session token.
    std::cout << "session " << (*service)->add_user("user-1", "tester") << "\n";
    std::cout << "listening " << (*service)->port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
