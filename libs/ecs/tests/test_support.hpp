#pragma once
// Shared fixtures for the ecs tests: small components and an error recorder.

#include <string>
#include <vector>

#include "ecs/ecs.hpp"

namespace ecs_test {

struct Position {
    float x = 0, y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};
struct Velocity {
    float x = 0, y = 0;
};
struct Name {
    std::string text;
};
struct Frozen {};

struct ReportedError {
    std::string message;
    ecs::ErrorKind kind;
    std::string name;
};

// Installs itself as the world's error hook and keeps every report.
struct ErrorLog {
    std::vector<ReportedError> errors;
    explicit ErrorLog(ecs::World& world) {
        world.set_error_handler([this](const ecs::Error& e, const ecs::ErrorContext& c) {
            errors.push_back({e.message, c.kind, std::string(c.name)});
        });
    }
};

}  // namespace ecs_test
